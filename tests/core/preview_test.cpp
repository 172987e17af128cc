/*
 * Checks how a file's first bytes become a preview, and how ticked files are remembered. The text
 * tests feed literal bytes to GuessTextEncoding and pass the encoding on to TextAsUtf8, while
 * HexDump is compared with its exact output. The read test runs ReadPreview over an in-memory
 * engine whose Copy delivers pieces, so limits can fall inside a piece or between two. The
 * selection test is one long sequence on a single Selection, where each expectation depends on the
 * ticks set before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigator/preview.h"
#include "navigator/selection.h"

using namespace fernquill;

namespace {

// Takes the length from the view, so an embedded NUL survives as long as the caller built the
// string with an explicit length.
std::vector<std::byte> Bytes(std::string_view s) {
  std::vector<std::byte> out;
  for (char c : s) out.push_back(static_cast<std::byte>(c));
  return out;
}

// A volume of one file, whose copy hands out its bytes in pieces of 1000.
class OneFileEngine : public Engine {
 public:
  explicit OneFileEngine(std::string data) : Engine(VolumeSource("mem")), data_(std::move(data)) {}
  const std::string& Kind() const override { return kind_; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }
  Entry Root() const override { return {}; }
  bool List(const Entry&, std::vector<Entry>*, const ListOptions&) const override { return true; }
  // Stops at the shorter of the stored data and the size the entry claims, so an entry claiming
  // more than is stored gets every stored byte and then kReadError. Cancellation is polled before
  // each piece, and written counts only the pieces the sink accepted.
  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    CopyOutcome r;
    const std::size_t end = std::min<std::size_t>(data_.size(), file.size);
    for (std::size_t at = 0; at < end; at += 1000) {
      if (ctl.cancelled()) return {CopyStatus::kCancelled, r.written};
      const std::size_t n = std::min<std::size_t>(1000, end - at);
      if (!out.Write(std::as_bytes(std::span(data_.data() + at, n)))) return {CopyStatus::kWriteError, r.written};
      r.written += n;
    }
    if (end < file.size) r.status = CopyStatus::kReadError;
    return r;
  }

 private:
  std::string kind_ = "FAT";
  std::string data_;
};

}  // namespace

TEST(PreviewText, EncodingGuessedFromTheBytes) {
  const std::string utf8 = "岚鹊 preview\n第二行\r\n";
  const std::string gb = "\xBE\xC9\xB5\xC4\xB1\xCA\xBC\xC7\n";  // 旧的笔记 in GB18030
  const std::string gb4 = "\x81\x30\x81\x30 a";                 // a four-byte GB18030 sequence
  struct Case {
    const char* what;
    std::string bytes;
    // True when the bytes end because a limit stopped them; a character left incomplete at the end
    // then doesn't count against the encoding.
    bool cut;
    TextEncoding enc;
  } cases[] = {
      {"empty", "", false, TextEncoding::kUtf8},
      {"ascii with tabs", "a\tb\fc\n", false, TextEncoding::kUtf8},
      {"utf-8 chinese", utf8, false, TextEncoding::kUtf8},
      {"utf-8 cut inside a character at the limit", utf8.substr(0, 2), true, TextEncoding::kUtf8},
      {"a lead byte alone, not at the limit", utf8.substr(0, 1), false, TextEncoding::kNotText},
      {"gb18030", gb, false, TextEncoding::kGb18030},
      {"gb18030 four-byte sequence", gb4, false, TextEncoding::kGb18030},
      {"gb18030 cut at the limit", gb.substr(0, 3), true, TextEncoding::kGb18030},
      {"overlong utf-8 and no gb18030", "\xC0\xAF\xFF", false, TextEncoding::kNotText},
      {"NUL", std::string("ab\0cd", 5), false, TextEncoding::kNotText},
      {"control bytes", std::string(50, 'a') + "\x01\x02", false, TextEncoding::kNotText},
      {"one escape in much text", std::string(200, 'a') + "\x1b", false, TextEncoding::kUtf8},
  };
  for (const Case& c : cases) EXPECT_EQ(GuessTextEncoding(Bytes(c.bytes), c.cut), c.enc) << c.what;
  EXPECT_EQ(TextAsUtf8(Bytes(gb), TextEncoding::kGb18030), "旧的笔记\n");
  // The valid four-byte sequence comes out as a single U+FFFD, and the text after it is kept.
  EXPECT_EQ(TextAsUtf8(Bytes(gb4), TextEncoding::kGb18030), "\xEF\xBF\xBD a");
  EXPECT_EQ(TextAsUtf8(Bytes(utf8.substr(0, 4)), TextEncoding::kUtf8), "岚");  // the cut character left out
}

TEST(PreviewText, HexDumpLines) {
  std::string b;
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<char>(0x41 + i));
  b[1] = '\n';
  EXPECT_EQ(HexDump(Bytes(b)),
            "00000000  41 0a 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |A.CDEFGHIJKLMNOP|\n"
            "00000010  51 52 53 54                                       |QRST|\n");
  // The limit counts input bytes, not output characters: 10 for the offset, 25 for each group of
  // eight, 18 for the text column and the newline make 79.
  EXPECT_EQ(HexDump(Bytes(b), 16).size(), 79u);  // one line: the limit holds
  EXPECT_EQ(HexDump({}), "");
}

TEST(PreviewRead, BytesAsACopyGivesThemCutAtTheLimit) {
  std::string data(5000, 'x');
  // The pattern repeats every 256 bytes, which doesn't divide 1000, so pieces start differently
  // (0, then 88) and a lost or repeated piece shows up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  OneFileEngine engine(data);
  Entry file;
  file.size = data.size();
  struct Case {
    std::uint64_t size, limit;
    std::size_t got;
    bool cut;
    CopyStatus status;
  } cases[] = {
      {5000, 10000, 5000, false, CopyStatus::kOk},   // all of it
      {5000, 2500, 2500, true, CopyStatus::kOk},     // the limit inside a piece
      {5000, 3000, 3000, true, CopyStatus::kOk},     // the limit at a piece's end
      {6000, 10000, 5000, false, CopyStatus::kReadError},  // the volume ends early
  };
  for (const Case& c : cases) {
    file.size = c.size;
    const PreviewData d = ReadPreview(engine, file, c.limit);
    EXPECT_EQ(d.bytes.size(), c.got) << c.limit;
    // Being cut and failing are separate: size 5000 with limit 3000 is cut yet kOk, while size
    // 6000 over 5000 stored bytes is a kReadError and not cut.
    EXPECT_EQ(d.cut, c.cut) << c.limit;
    EXPECT_EQ(d.status, c.status) << c.limit;
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), Bytes(data).begin()));
  }
}

// Ticks outlive listings: the same entry listed again (with what a survey learnt) is the same
// file; entries that share an engine reference are told apart.
TEST(Selection, EntriesKeepTheirTicksAcrossListings) {
  Entry a;
  a.name = "a.txt";
  a.size = 10;
  a.parent.id = 7;
  Entry b = a;  // FAT: every empty file has first cluster 0
  b.name = "b.txt";
  Entry stream = a;
  stream.name = "a.txt:s";
  stream.stream = "s";
  Selection sel;
  sel.Set(a, "docs", true);
  sel.Set(b, "docs", true);
  Entry relisted = a;
  relisted.recoverability = Recoverability::kPartial;
  EXPECT_TRUE(sel.Contains(relisted));
  EXPECT_FALSE(sel.Contains(stream));
  // Ticking again replaces the stored entry with the newer listing, so the totals stay at 2 files
  // and 20 bytes.
  sel.Set(relisted, "docs", true);  // no second file
  EXPECT_EQ(sel.Count(), 2u);
  EXPECT_EQ(sel.Bytes(), 20u);
  EXPECT_EQ(sel.Files()[0].entry.recoverability, Recoverability::kPartial);
  EXPECT_EQ(sel.Files()[0].folder, "docs");
  sel.Set(b, "docs", false);
  // Unticking a file that is no longer ticked changes nothing; its 10 bytes are subtracted once.
  sel.Set(b, "docs", false);
  EXPECT_EQ(sel.Count(), 1u);
  EXPECT_EQ(sel.Bytes(), 10u);
  // Folder by folder, each in the order of its ticks.
  Entry z = a, y = a, x = a;
  z.name = "z";
  y.name = "y";
  x.name = "x";
  sel.Set(z, "b", true);
  sel.Set(x, "", true);
  sel.Set(y, "b", true);
  std::vector<std::string> order;
  for (const TickedFile& f : sel.Files()) order.push_back(f.folder + "/" + f.entry.name);
  // Folders come out in name order, not tick order: docs was ticked first but is last, and the
  // empty folder leads. Within b, z stays before y because it was ticked earlier.
  EXPECT_EQ(order, (std::vector<std::string>{"/x", "b/z", "b/y", "docs/a.txt"}));
  sel.Clear();
  EXPECT_FALSE(sel.Contains(a));
  EXPECT_EQ(sel.Bytes(), 0u);
}
