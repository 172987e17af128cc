// The file filter shared by the window's filter row and the command line.
#include <gtest/gtest.h>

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

TEST(RowFilter, Days) {
  std::int64_t t = 0;
  ASSERT_TRUE(fq::ParseDay("1970-01-02", &t));
  EXPECT_EQ(t, 86400);
  ASSERT_TRUE(fq::ParseDay("2024-02-29", &t));
  EXPECT_EQ(t, 1709164800);
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024/01/01", "20240101", "2024-01-32", ""})
    EXPECT_FALSE(fq::ParseDay(bad, &t)) << bad;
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
