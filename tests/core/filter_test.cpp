// The file filter shared by the window's filter row and the command line.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "navigator/filter.h"

namespace fq = fernquill;

namespace {

struct NameCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(RowFilter, NamePatterns) {
  const NameCase cases[] = {
      {"", "anything", true},
      {"photo", "My PHOTO 1.jpg", true},        // no wildcard: anywhere, any case
      {"照片", "旅行照片 2024.jpg", true},       // Chinese, by characters
      {"*.JPG", "a.jpg", true},                   // a wildcard: the whole name
      {"*.jpg", "a.jpg.txt", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", "照.txt", true},                  // ? is one character, not one byte
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"ÉTÉ*", "été 2023.png", true},             // Latin letters beyond ASCII fold too
      {"ДОМ", "дом.doc", true},
      {"**", "", true},
  };
  for (const NameCase& c : cases) EXPECT_EQ(fq::NameMatches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(RowFilter, TypeGroupsByExtension) {
  const std::pair<const char*, fq::TypeGroup> cases[] = {
      {"a.JPG", fq::TypeGroup::kImage},   {"b.webp", fq::TypeGroup::kImage},   {"报告.docx", fq::TypeGroup::kDocument},
      {"c.pdf", fq::TypeGroup::kDocument}, {"d.flac", fq::TypeGroup::kAudio},  {"e.MKV", fq::TypeGroup::kVideo},
      {"f.7z", fq::TypeGroup::kArchive},  {"g.tar.gz", fq::TypeGroup::kArchive}, {"h", fq::TypeGroup::kOther},
      {"i.", fq::TypeGroup::kOther},      {"j.xyz", fq::TypeGroup::kOther}};
  for (const auto& [name, g] : cases) EXPECT_EQ(fq::TypeGroupOf(name), g) << name;
  fq::TypeGroup g;
  ASSERT_TRUE(fq::ParseTypeGroup("压缩包", &g));
  EXPECT_EQ(g, fq::TypeGroup::kArchive);
  ASSERT_TRUE(fq::ParseTypeGroup("image", &g));
  EXPECT_EQ(g, fq::TypeGroup::kImage);
  EXPECT_FALSE(fq::ParseTypeGroup("pictures", &g));
}

// Types as a user thinks of them: what a camera, a scanner or an image editor saves is a
// picture; office files of every suite are documents; a packed tarball is an archive.
TEST(RowFilter, TypeGroupsAsUsersNameThem) {
  using G = fq::TypeGroup;
  const std::pair<G, std::vector<const char*>> table[] = {
      {G::kImage, {"a.ppm", "a.pgm", "a.pbm", "a.pnm", "a.xcf", "a.heic", "a.HEIF", "a.avif", "a.webp", "a.jxl",
                   "IMG_0001.CR2", "IMG_0001.cr3", "DSC_0001.NEF", "DSC01.ARW", "a.dng", "P1.ORF", "P1.RW2",
                   "DSCF1.RAF", "a.pef", "a.srw", "a.tga", "a.jfif"}},
      {G::kDocument, {"a.docm", "a.xlsm", "a.ppsx", "a.odg", "a.ofd", "a.xps", "a.tsv", "a.mobi", "a.djvu", "a.chm",
                      "a.wpt", "a.ett"}},
      {G::kAudio, {"a.aiff", "a.aif", "a.m4b", "a.oga", "a.midi", "a.ac3", "a.mka", "a.wv", "a.mp2"}},
      {G::kVideo, {"a.m2ts", "a.MTS", "a.ogv", "a.asf", "a.f4v", "a.3g2", "a.mxf", "a.divx", "a.m2v"}},
      {G::kArchive, {"a.tar.xz", "a.txz", "a.tbz2", "a.tar.zst", "a.lz4", "a.lzma", "a.Z", "a.cpio", "a.wim", "a.zipx"}},
      {G::kOther, {"a.exe", "a.dll", "a.sys", "a.bin", "a.dat", "a.img", "a.key", "a.log"}},
  };
  for (const auto& [group, names] : table)
    for (const char* name : names) EXPECT_EQ(fq::TypeGroupOf(name), group) << name;
}

TEST(RowFilter, Days) {
  constexpr std::int64_t kLeapDay = 1709164800;  // 2024-02-29
  const std::pair<const char*, std::int64_t> good[] = {
      {"1970-01-02", 86400},     {"2024-02-29", kLeapDay}, {"2024/02/29", kLeapDay}, {"2024.02.29", kLeapDay},
      {"2024-2-29", kLeapDay},   {"2024/2/29", kLeapDay},  {"2026/12/17", 1797465600}, {"2026-12-17", 1797465600},
      {"2026-1-5", 1767571200},
  };
  for (const auto& [text, want] : good) {
    std::int64_t t = -1;
    EXPECT_TRUE(fq::ParseDay(text, &t)) << text;
    EXPECT_EQ(t, want) << text;
  }
  std::int64_t t = 0;
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-01-32", "2024-0-01", "20240101", "2024/01-01", "2024-01-",
                          "24-01-01", "2024-001-01", "2024-01-01x", " 2024-01-01", "2024--01", "1600-01-01", ""})
    EXPECT_FALSE(fq::ParseDay(bad, &t)) << bad;
}

TEST(RowFilter, Sizes) {
  const std::pair<const char*, std::uint64_t> good[] = {
      {"0", 0},
      {"4096", 4096},
      {"100B", 100},
      {"100 b", 100},
      {"10K", 10240},
      {"10k", 10240},
      {"10KB", 10240},
      {"10 kb", 10240},
      {"2M", 2u << 20},
      {"2m", 2u << 20},
      {"1.5K", 1536},
      {"1.5 GB", 3ull << 29},
      {"0.5M", 1u << 19},
      {"1.25t", 5ull << 38},
      {"1.0001K", 1024},               // to the byte below
      {"1.1234567M", 1178028},         // digits past the sixth are dropped
      {"17179869183G", 17179869183ull << 30},
  };
  for (const auto& [text, want] : good) {
    std::uint64_t v = 1;
    EXPECT_TRUE(fq::ParseSizeText(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  std::uint64_t v = 0;
  for (const char* bad : {"", "K", "12Q", "1.5", "1.", ".5K", "1.5.2K", "10KK", "10 K B", "-1", "1,5K", "10KiB",
                          "17179869184G", "18446744073709551616"})
    EXPECT_FALSE(fq::ParseSizeText(bad, &v)) << bad;
}

TEST(RowFilter, ReversedRanges) {
  struct Case {
    std::optional<std::uint64_t> min, max;
    std::optional<std::int64_t> since, until;
    bool sizes, days;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, false, false},
      {10, 5, {}, {}, true, false},
      {5, 10, {}, {}, false, false},
      {5, 5, {}, {}, false, false},  // one size is a range
      {10, {}, {}, {}, false, false},
      {{}, {}, 2 * fq::kSecondsPerDay, fq::kSecondsPerDay, false, true},
      {{}, {}, fq::kSecondsPerDay, fq::kSecondsPerDay, false, false},  // one whole day
      {{}, 5, fq::kSecondsPerDay, {}, false, false},
  };
  for (const Case& c : cases) {
    fq::RowFilter f;
    f.min_size = c.min;
    f.max_size = c.max;
    f.since = c.since;
    f.until = c.until;
    EXPECT_EQ(f.SizesReversed(), c.sizes);
    EXPECT_EQ(f.DaysReversed(), c.days);
  }
}

fq::Entry File(std::uint64_t size, bool deleted, std::uint16_t date, std::uint16_t time = 0) {
  fq::Entry e;
  e.size = size;
  e.deleted = deleted;
  e.time_base = fq::TimeBase::kFatLocal;
  e.modified = static_cast<std::uint64_t>(date) << 16 | time;
  return e;
}

constexpr std::uint16_t FatDate(int y, int m, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d); }

TEST(RowFilter, SizesDatesStateAndDirectories) {
  fq::RowFilter f;
  EXPECT_TRUE(f.empty());
  fq::Entry dir;
  dir.directory = true;
  EXPECT_TRUE(f.Matches(dir, "d"));  // an empty filter lets everything through
  f.min_size = 100;
  f.max_size = 200;
  EXPECT_FALSE(f.Matches(dir, "d"));  // a filter is about files
  EXPECT_FALSE(f.Matches(File(99, true, FatDate(2024, 5, 1)), "a"));
  EXPECT_TRUE(f.Matches(File(100, true, FatDate(2024, 5, 1)), "a"));
  EXPECT_TRUE(f.Matches(File(200, false, FatDate(2024, 5, 1)), "a"));
  EXPECT_FALSE(f.Matches(File(201, true, FatDate(2024, 5, 1)), "a"));
  f.deleted_only = true;
  EXPECT_FALSE(f.Matches(File(150, false, FatDate(2024, 5, 1)), "a"));
  std::int64_t since = 0, until = 0;
  ASSERT_TRUE(fq::ParseDay("2024-05-01", &since));
  ASSERT_TRUE(fq::ParseDay("2024-05-03", &until));
  f.since = since;
  f.until = until;
  EXPECT_FALSE(f.Matches(File(150, true, FatDate(2024, 4, 30), 23 << 11 | 59 << 5), "a"));
  EXPECT_TRUE(f.Matches(File(150, true, FatDate(2024, 5, 1)), "a"));
  EXPECT_TRUE(f.Matches(File(150, true, FatDate(2024, 5, 3), 23 << 11 | 59 << 5), "a"));  // the whole last day
  EXPECT_FALSE(f.Matches(File(150, true, FatDate(2024, 5, 4)), "a"));
  fq::Entry unknown = File(150, true, 0);
  unknown.modified = fq::kNoStoredTime;
  EXPECT_FALSE(f.Matches(unknown, "a"));  // no time, no match on a date range
  f.type = fq::TypeGroup::kImage;
  EXPECT_FALSE(f.Matches(File(150, true, FatDate(2024, 5, 2)), "a.txt"));
  EXPECT_TRUE(f.Matches(File(150, true, FatDate(2024, 5, 2)), "a.png"));
}

}  // namespace

#include "navigator/csv.h"

namespace {

TEST(Csv, FieldsAreQuotedAndNamesNeverRunAsFormulas) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain.txt", "plain.txt"},
      {"报告.docx", "报告.docx"},
      {"a,b.txt", "\"a,b.txt\""},
      {"say \"hi\".txt", "\"say \"\"hi\"\".txt\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1.txt", "'+1.txt"},
      {"-rf", "'-rf"},
      {"@home", "'@home"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fq::CsvField(in), out) << in;
  EXPECT_EQ(fq::CsvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

}  // namespace
