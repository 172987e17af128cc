// Files made by their own tools, written into a FAT32 volume that was then formatted again:
// the deep scan must carve each back from its content alone, byte-identical, named from its
// content where it has a name, and must not call the damaged ones whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/sha256.h"
#include "support/test_volumes.h"
#include "core/test_support.h"
#include "carve/format.h"
#include "deep/deep_scan.h"
#include "navigator/listing.h"

namespace fernquill {
namespace {

struct Expected {
  std::string file, type;
  std::uint64_t size = 0;
  std::string sha256;
  bool whole = true;
  bool split = false;  // in two pieces with a gap
  std::string name;  // "" for none
};

std::vector<Expected> ReadCarveManifest() {
  std::vector<Expected> out;
  std::ifstream in(fqtest::Fixture("carve.manifest"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() < 6) continue;
    out.push_back({f[0], f[1], std::stoull(f[2]), f[3], f[4] != "damaged", f[4] == "split", f[5] == "-" ? "" : f[5]});
  }
  return out;
}

class StringSink : public ByteSink {
 public:
  bool Write(std::span<const std::byte> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  std::vector<std::byte> bytes;
};

std::string Listing(const std::vector<CarvedFile>& files) {
  std::string out;
  for (const CarvedFile& f : files) {
    out += std::to_string(f.pieces.front().begin) + " " + std::to_string(f.size) + " " + f.extension +
           (f.certainty == CarveCertainty::kWhole ? " whole " : " guessed ") + f.name + "\n";
  }
  return out;
}

// The carver alone over what the volume as it stands leaves unclaimed, as the deep scan runs
// it after the searches for traces.
DeepScanResult CarveOnly(const std::string& img, const Engine& current) {
  DeepScanResult out;
  std::unique_ptr<Volume> vol = OpenVolume(img);
  if (!vol) return out;
  Carver carver(0, 512);
  SweepConsumer* consumers[] = {&carver.HeaderScan()};
  out.sweep = Sweep(*vol, 0, UINT64_MAX, consumers, {});
  std::vector<ByteRange> claimed;
  current.ClaimedRanges(&claimed);
  out.carved = carver.Carve(*vol, std::move(claimed), {});
  return out;
}

class CarveImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string img = fqtest::Fixture("carve.img");
    if (!std::filesystem::exists(img)) return;
    ScanError err;
    std::unique_ptr<Engine> current = OpenEngine(img, &err);
    ASSERT_TRUE(current);
    ASSERT_EQ(current->Load({}), ScanError::kOk);
    ASSERT_EQ(current->Survey({}), ScanError::kOk);
    const DeepScanResult found = CarveOnly(img, *current);
    by_sha_ = new std::multimap<std::string, CarvedFile>;
    content_ = new std::map<std::string, std::vector<std::byte>>;
    std::unique_ptr<Volume> vol = OpenVolume(img);
    for (const CarvedFile& f : found.carved) {
      std::vector<std::byte> bytes;
      for (const ByteRange& p : f.pieces) {
        std::vector<std::byte> part(p.end - p.begin);
        ASSERT_TRUE(ReadExact(*vol, p.begin, part));
        bytes.insert(bytes.end(), part.begin(), part.end());
      }
      const std::string sha = fqtest::Sha256Hex(bytes);
      by_sha_->emplace(sha, f);
      (*content_)[sha] = std::move(bytes);
    }
    all_ = new std::vector<CarvedFile>(found.carved);
  }
  static void TearDownTestSuite() {
    delete by_sha_;
    delete all_;
    delete content_;
    content_ = nullptr;
    by_sha_ = nullptr;
    all_ = nullptr;
  }
  void SetUp() override {
    if (by_sha_ == nullptr) GTEST_SKIP() << "carve.img not built";
  }
  static std::multimap<std::string, CarvedFile>* by_sha_;
  static std::vector<CarvedFile>* all_;
  static std::map<std::string, std::vector<std::byte>>* content_;  // by sha256
};
std::map<std::string, std::vector<std::byte>>* CarveImage::content_ = nullptr;
std::multimap<std::string, CarvedFile>* CarveImage::by_sha_ = nullptr;
std::vector<CarvedFile>* CarveImage::all_ = nullptr;

TEST_F(CarveImage, EveryWholeFileComesBackByteIdenticalWithItsTypeAndName) {
  for (const Expected& e : ReadCarveManifest()) {
    if (!e.whole) continue;
    SCOPED_TRACE(e.file);
    auto it = by_sha_->find(e.sha256);
    if (it == by_sha_->end()) {
      ADD_FAILURE() << "not carved back byte-identical";
      continue;
    }
    const CarvedFile& f = it->second;
    EXPECT_EQ(f.size, e.size);
    EXPECT_EQ(f.extension, e.type);
    EXPECT_EQ(f.certainty, CarveCertainty::kWhole);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.pieces.size(), e.split ? 2u : 1u);
  }
  if (HasFailure()) ADD_FAILURE() << "carved:\n" << Listing(*all_);
}

TEST_F(CarveImage, DamagedFilesAreNotCalledWhole) {
  for (const Expected& e : ReadCarveManifest()) {
    if (e.whole) continue;
    SCOPED_TRACE(e.file);
    EXPECT_EQ(by_sha_->count(e.sha256), 0u) << "a damaged file must not be cut as if whole";
    // It is still found, and said to be unsure of its end.
    const auto unsure = std::count_if(all_->begin(), all_->end(), [&](const CarvedFile& f) {
      return f.extension == e.type && f.certainty == CarveCertainty::kEndGuessed;
    });
    EXPECT_EQ(unsure, 1) << Listing(*all_);
  }
}

TEST_F(CarveImage, NothingIsCutTwiceAndNoThumbnailStandsAlone) {
  std::vector<ByteRange> pieces;
  for (const CarvedFile& f : *all_) pieces.insert(pieces.end(), f.pieces.begin(), f.pieces.end());
  std::sort(pieces.begin(), pieces.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_GE(pieces[i].begin, pieces[i - 1].end) << "two files share bytes at " << pieces[i].begin;
  }
  // The photo's EXIF thumbnail lies inside it: one photo per manifest row, no more.
  const auto rows = ReadCarveManifest();
  const auto jpegs = std::count_if(rows.begin(), rows.end(), [](const Expected& e) { return e.type == "jpg"; });
  const auto cut = std::count_if(all_->begin(), all_->end(), [](const CarvedFile& f) { return f.extension == "jpg"; });
  EXPECT_EQ(cut, jpegs) << Listing(*all_);
}

TEST_F(CarveImage, TheCarvedEngineGroupsNamesAndCopies) {
  const std::string img = fqtest::Fixture("carve.img");
  std::unique_ptr<Engine> eng = MakeCarvedEngine(img, *all_);
  std::vector<Entry> groups;
  ASSERT_TRUE(eng->List(eng->Root(), &groups));
  ASSERT_FALSE(groups.empty());
  std::map<std::string, int> names;
  std::size_t files = 0;
  for (const Entry& g : groups) {
    EXPECT_EQ(g.name_source, NameSource::kCarvedGroup);
    std::vector<Entry> list;
    ASSERT_TRUE(eng->List(g, &list));
    for (const Entry& e : list) {
      ++files;
      EXPECT_TRUE(e.deleted);
      if (e.name_source == NameSource::kStored) {
        EXPECT_EQ(++names[std::to_string(g.name_number) + "/" + e.name], 1) << "two files named " << e.name;
      } else {
        EXPECT_EQ(e.name_source, NameSource::kCarvedOffset);
        EXPECT_EQ(e.name_number * 512, e.ref.id);
      }
      StringSink sink;
      ASSERT_EQ(eng->Copy(e, sink, {}).status, CopyStatus::kOk);
      ASSERT_EQ(sink.bytes.size(), e.size);
      if (e.recoverability == Recoverability::kIntact) {
        EXPECT_EQ(by_sha_->count(fqtest::Sha256Hex(sink.bytes)), 1u);
      }
    }
  }
  EXPECT_EQ(files, all_->size());
  // The two photos taken in the same second keep distinct names, told apart by their sectors.
  int stamped = 0;
  for (const auto& [name, count] : names) stamped += name.find("IMG_20200124_231153_") != std::string::npos;
  EXPECT_EQ(stamped, 2);
}

TEST_F(CarveImage, TimesFromContent) {
  for (const CarvedFile& f : *all_) {
    if (f.name == "VID_20210304_050607.mp4") {
      EXPECT_EQ(f.time, 1614834367);
    }
  }
}

}  // namespace
}  // namespace fernquill

namespace fernquill {
namespace {

// The files carved alone: each as the whole of a volume in memory, cut by the volume's end,
// followed by bytes of another kind, or with a byte changed.
std::vector<CarvedFile> CarveBytes(std::vector<std::byte> bytes) {
  auto vol = std::make_shared<MemoryVolume>(std::move(bytes));
  Carver carver(0, 512);
  carver.HeaderScan().Consume(0, vol->data());
  return carver.Carve(*vol, {}, {});
}

TEST_F(CarveImage, EachTypeAloneEndsWhereItsStructureEnds) {
  for (const Expected& e : ReadCarveManifest()) {
    if (!e.whole || e.split || content_->count(e.sha256) == 0) continue;
    SCOPED_TRACE(e.file);
    const std::vector<std::byte>& file = content_->at(e.sha256);
    // Exactly the file: it ends at the volume's end.
    std::vector<CarvedFile> got = CarveBytes(file);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].size, file.size());
    EXPECT_EQ(got[0].certainty, CarveCertainty::kWhole);
    // Followed by bytes that are no file (neither zeros nor a known start).
    std::vector<std::byte> more = file;
    for (int i = 0; i < 4096; ++i) more.push_back(static_cast<std::byte>((i * 131 + 7) % 251 + 1));
    got = CarveBytes(more);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].size, file.size());
    EXPECT_EQ(got[0].certainty, CarveCertainty::kWhole);
    // Cut at half by the volume's end: found, not whole, nothing past the end.
    const std::vector<std::byte> half(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
    got = CarveBytes(half);
    for (const CarvedFile& f : got) {
      EXPECT_LE(f.pieces.back().end, half.size());
      EXPECT_NE(f.certainty, CarveCertainty::kWhole) << f.extension << " " << f.size;
    }
  }
}

TEST_F(CarveImage, AChangedByteBreaksTheFormatsWithChecksums) {
  for (const Expected& e : ReadCarveManifest()) {
    static const std::set<std::string> kChecked = {"png", "ogg", "gz", "zip", "docx"};
    if (!e.whole || kChecked.count(e.type) == 0) continue;
    SCOPED_TRACE(e.file);
    std::vector<std::byte> file = content_->at(e.sha256);
    file[file.size() / 3] ^= std::byte{0x10};  // inside the entries' data, before a zip's directory
    for (const CarvedFile& f : CarveBytes(file)) EXPECT_NE(f.certainty, CarveCertainty::kWhole);
  }
}

// The XCF gimp saved (carve_ntfs.img): carved whole, its end the last tile's; cut short, or
// with bytes taken out of a tile so that it no longer ends where the next begins, it is not.
TEST(CarveXcf, EndsAtItsLastTileAndBrokenOnesAreNotWhole) {
  const std::string img = fqtest::Fixture("carve_ntfs.img");
  if (!std::filesystem::exists(img)) GTEST_SKIP() << "carve_ntfs.img not built";
  std::string sha;
  std::ifstream manifest(fqtest::Fixture("carve_ntfs.manifest"));
  for (std::string line; std::getline(manifest, line);) {
    std::stringstream fields(line);
    std::string name, type, size;
    if (std::getline(fields, name, '\t') && name == "layers.xcf") fields >> type >> size >> sha;
  }
  ASSERT_EQ(sha.size(), 64u);
  ScanError err;
  std::unique_ptr<Engine> current = OpenEngine(img, &err);
  ASSERT_TRUE(current);
  ASSERT_EQ(current->Load({}), ScanError::kOk);
  std::unique_ptr<Volume> vol = OpenVolume(img);
  std::vector<std::byte> xcf;
  for (const CarvedFile& f : CarveOnly(img, *current).carved) {
    if (f.extension != "xcf" || f.pieces.size() != 1) continue;
    std::vector<std::byte> bytes(f.size);
    ASSERT_TRUE(ReadExact(*vol, f.pieces.front().begin, bytes));
    if (fqtest::Sha256Hex(bytes) != sha) continue;
    EXPECT_EQ(f.certainty, CarveCertainty::kWhole);
    xcf = std::move(bytes);
  }
  ASSERT_FALSE(xcf.empty()) << "the XCF was not carved byte-identical";
  std::vector<std::byte> cut(xcf.begin(), xcf.begin() + xcf.size() / 2);
  std::vector<std::byte> short_tile = xcf;
  short_tile.erase(short_tile.begin() + xcf.size() / 3, short_tile.begin() + xcf.size() / 3 + 64);
  for (const auto& broken : {cut, short_tile}) {
    int found = 0;
    for (const CarvedFile& f : CarveBytes(broken)) {
      if (f.extension != "xcf") continue;
      ++found;
      EXPECT_NE(f.certainty, CarveCertainty::kWhole);
    }
    EXPECT_EQ(found, 1);  // found by its header, its end a guess
  }
}

// Where the clusters of the volumes once there are known, a start at none of them is a file
// only when its structure holds to its end: a whole photo there stays (a volume formatted
// again with other clusters leaves its files off the new ones), a start whose end is a guess
// goes. A photo at 0, the first half of one at 32 KiB + 512, a PNG at 64 KiB + 1536.
TEST_F(CarveImage, OffTheKnownClustersOnlyWholeFilesCount) {
  std::string jpg_sha, png_sha;
  for (const Expected& e : ReadCarveManifest()) {
    if (e.file == "plain.jpg") jpg_sha = e.sha256;
    if (e.file == "picture.png") png_sha = e.sha256;
  }
  ASSERT_TRUE(content_->count(jpg_sha) && content_->count(png_sha));
  const std::vector<std::byte>& jpg = content_->at(jpg_sha);
  const std::vector<std::byte>& png = content_->at(png_sha);
  std::vector<std::byte> bytes(192 * 1024);
  std::copy(jpg.begin(), jpg.end(), bytes.begin());
  std::copy(jpg.begin(), jpg.begin() + jpg.size() / 2, bytes.begin() + 32768 + 512);
  std::copy(png.begin(), png.end(), bytes.begin() + 65536 + 1536);
  const std::string kAll = "0 whole, 33280 guessed, 67072 whole";
  const struct {
    std::vector<ClusterGrid> grids;
    std::string carved;
  } kCases[] = {
      {{}, kAll},                                          // no geometry: every sector
      {{{0, 512}}, kAll},                                  // every sector is a cluster
      {{{0, 4096}}, "0 whole, 67072 whole"},               // the cut photo lies off the clusters
      {{{0, 4096}, {512, 4096}}, kAll},                    // on the clusters of a second volume
      {{{1024 * 1024, 4096}}, "0 whole, 67072 whole"},     // before a volume's first cluster
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.carved);
    auto vol = std::make_shared<MemoryVolume>(bytes);
    Carver carver(0, 512);
    carver.HeaderScan().Consume(0, vol->data());
    std::string got;
    for (const CarvedFile& f : carver.Carve(*vol, {}, {}, c.grids)) {
      got += (got.empty() ? "" : ", ") + std::to_string(f.pieces.front().begin) +
             (f.certainty == CarveCertainty::kWhole ? " whole" : " guessed");
    }
    EXPECT_EQ(got, c.carved);
  }
}

}  // namespace
}  // namespace fernquill

namespace fernquill {
namespace {

// The check a join of two pieces rests on for JPEG: the scan decodes to exactly the frame's
// MCUs. Every sequential photo passes it whole, and fails it with a cluster's worth of bytes
// taken out or put in where a wrong join would.
TEST_F(CarveImage, SequentialJpegScansDecodeExactlyAndWrongJoinsDoNot) {
  const carve::Format* jpeg = nullptr;
  for (const carve::Format* f : carve::Formats()) {
    if (std::string_view(f->extension) == "jpg") jpeg = f;
  }
  ASSERT_NE(jpeg, nullptr);
  auto walk = [&](std::vector<std::byte> bytes) {
    auto vol = std::make_shared<MemoryVolume>(std::move(bytes));
    carve::Input in(*vol, 0, vol->Size(), vol->Size());
    in.set_strict(true);
    return jpeg->walk(in);
  };
  int sequential = 0;
  for (const Expected& e : ReadCarveManifest()) {
    if (!e.whole || e.split || e.type != "jpg" || e.file == "progressive.jpg") continue;
    SCOPED_TRACE(e.file);
    const std::vector<std::byte>& file = content_->at(e.sha256);
    const carve::Walk w = walk(file);
    EXPECT_EQ(w.certainty, CarveCertainty::kWhole);
    EXPECT_EQ(w.length, file.size());
    ++sequential;
    // 512 bytes of the coded data left out, or 512 bytes of another photo's put in.
    const std::size_t cut = (file.size() / 2) / 512 * 512;
    std::vector<std::byte> missing(file.begin(), file.begin() + cut);
    missing.insert(missing.end(), file.begin() + cut + 512, file.end());
    EXPECT_NE(walk(missing).certainty, CarveCertainty::kWhole);
    const std::vector<std::byte>& other = content_->begin()->second;
    std::vector<std::byte> extra(file.begin(), file.begin() + cut);
    extra.insert(extra.end(), other.begin() + other.size() / 2, other.begin() + other.size() / 2 + 512);
    extra.insert(extra.end(), file.begin() + cut, file.end());
    EXPECT_NE(walk(extra).certainty, CarveCertainty::kWhole);
    // A scan that names a Huffman table past the four a frame can have: the walk reads no table
    // beyond them, and the photo is not whole.
    std::size_t sos = 2;  // the frame's scan, found by the segment lengths (a thumbnail has its own)
    while (sos + 6 < file.size() && file[sos + 1] != std::byte{0xDA})
      sos += 2 + (std::to_integer<std::size_t>(file[sos + 2]) << 8 | std::to_integer<std::size_t>(file[sos + 3]));
    ASSERT_LT(sos + 6, file.size());
    for (const std::byte selectors : {std::byte{0xF0}, std::byte{0x0F}}) {
      std::vector<std::byte> bad = file;
      bad[sos + 6] = selectors;  // the first component's DC and AC table numbers
      EXPECT_NE(walk(bad).certainty, CarveCertainty::kWhole);
    }
  }
  EXPECT_GE(sequential, 3);
  // A progressive photo cannot be checked so: it is never called whole in this mode.
  for (const Expected& e : ReadCarveManifest()) {
    if (e.file == "progressive.jpg") {
      EXPECT_NE(walk(content_->at(e.sha256)).certainty, CarveCertainty::kWhole);
    }
  }
}

}  // namespace
}  // namespace fernquill

namespace fernquill {
namespace {

// What a window shows after the deep scan: at the root, beside the volume's own entries, the
// folder of files found by their content, a folder per group in it, and the files with the
// names the navigator makes; a copy through the view gives the file's bytes.
TEST_F(CarveImage, TheDeepViewShowsTheCarvedFolderByGroup) {
  const std::string img = fqtest::Fixture("carve.img");
  ScanError err;
  std::shared_ptr<Engine> current = OpenEngine(img, &err);
  ASSERT_TRUE(current);
  ASSERT_EQ(current->Load({}), ScanError::kOk);
  ASSERT_EQ(current->Survey({}), ScanError::kOk);
  // The whole deep scan: no trace of the old directories is left, so everything is carved.
  DeepScanResult found;
  ASSERT_EQ(RunDeepScan(img, current.get(), {}, &found), ScanError::kOk);
  EXPECT_TRUE(found.volumes.empty());
  std::unique_ptr<Engine> view = MakeDeepView(img, current, std::move(found));
  std::vector<Entry> root;
  ASSERT_TRUE(view->List(view->Root(), &root));
  auto find = [](const std::vector<Entry>& list, const std::string& name) -> const Entry* {
    for (const Entry& e : list) {
      if (DisplayName(e) == name) return &e;
    }
    return nullptr;
  };
  const Entry* carved = find(root, "按类型找到的文件");
  ASSERT_NE(carved, nullptr);
  std::vector<Entry> groups;
  ASSERT_TRUE(view->List(*carved, &groups));
  std::vector<std::string> group_names;
  for (const Entry& g : groups) group_names.push_back(DisplayName(g));
  EXPECT_EQ(group_names, (std::vector<std::string>{"图片", "视频", "音频", "文档", "压缩包"}));
  std::vector<Entry> pictures;
  ASSERT_TRUE(view->List(*find(groups, "图片"), &pictures));
  int stamped = 0, by_sector = 0;
  for (const Entry& e : pictures) {
    const std::string name = DisplayName(e);
    stamped += name.starts_with("IMG_20200124_231153_") && name.ends_with(".jpg");
    by_sector += name.starts_with("文件_") && name.ends_with(".png");
  }
  EXPECT_EQ(stamped, 2);
  EXPECT_GE(by_sector, 2);
  std::vector<Entry> music;
  ASSERT_TRUE(view->List(*find(groups, "音频"), &music));
  const Entry* song = find(music, "岚鹊乐队 - 晨曲.mp3");
  ASSERT_NE(song, nullptr);
  StringSink sink;
  ASSERT_EQ(view->Copy(*song, sink, {}).status, CopyStatus::kOk);
  bool listed = false;
  for (const Expected& e : ReadCarveManifest()) listed = listed || (e.file == "song.mp3" && e.sha256 == fqtest::Sha256Hex(sink.bytes));
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace fernquill

// RAR archives of both layouts, written here to the published format (no tool on the build
// machines writes RAR): a stored file between the archive's own headers. Whole up to the end
// block, also with bytes after it; cut before it, or with a header's CRC wrong, not whole.
namespace fernquill {
namespace {

void Put(std::vector<std::byte>& out, std::initializer_list<unsigned> bytes) {
  for (unsigned b : bytes) out.push_back(static_cast<std::byte>(b));
}
void PutLe(std::vector<std::byte>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}
void PutVint(std::vector<std::byte>& out, std::uint64_t v) {
  do {
    out.push_back(static_cast<std::byte>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
    v >>= 7;
  } while (v != 0);
}

// A block of the older layout: CRC-16 (the low half of the CRC-32 of the rest), type, flags,
// head size, then the fields.
void Block4(std::vector<std::byte>& out, unsigned type, unsigned flags, const std::vector<std::byte>& fields) {
  std::vector<std::byte> head;
  Put(head, {type});
  PutLe(head, flags, 2);
  PutLe(head, 7 + fields.size(), 2);
  head.insert(head.end(), fields.begin(), fields.end());
  PutLe(out, carve::Crc32(0, head) & 0xFFFF, 2);
  out.insert(out.end(), head.begin(), head.end());
}

std::vector<std::byte> Rar4(const std::string& name, const std::vector<std::byte>& data) {
  std::vector<std::byte> a;
  Put(a, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00});
  Block4(a, 0x73, 0, std::vector<std::byte>(6));
  std::vector<std::byte> file;
  PutLe(file, data.size(), 4);  // packed size
  PutLe(file, data.size(), 4);  // unpacked size
  Put(file, {2});               // host: Windows
  PutLe(file, carve::Crc32(0, data), 4);
  PutLe(file, 0x5A8E6B21, 4);   // DOS time
  Put(file, {29, 0x30});        // version, method: stored
  PutLe(file, name.size(), 2);
  PutLe(file, 0x20, 4);         // attributes
  for (char c : name) file.push_back(static_cast<std::byte>(c));
  Block4(a, 0x74, 0x8000, file);
  a.insert(a.end(), data.begin(), data.end());
  Block4(a, 0x7B, 0x4000, {});
  return a;
}

// A header of the newer layout: CRC-32 of the size and what follows, the size, then the fields.
void Header5(std::vector<std::byte>& out, const std::vector<std::byte>& fields) {
  std::vector<std::byte> sized;
  PutVint(sized, fields.size());
  sized.insert(sized.end(), fields.begin(), fields.end());
  PutLe(out, carve::Crc32(0, sized), 4);
  out.insert(out.end(), sized.begin(), sized.end());
}

std::vector<std::byte> Rar5(const std::string& name, const std::vector<std::byte>& data) {
  std::vector<std::byte> a;
  Put(a, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00});
  std::vector<std::byte> main;
  PutVint(main, 1);  // main archive header
  PutVint(main, 0);  // flags
  PutVint(main, 0);  // archive flags
  Header5(a, main);
  std::vector<std::byte> file;
  PutVint(file, 2);            // file header
  PutVint(file, 0x0002);       // a data area follows
  PutVint(file, data.size());  // its size
  PutVint(file, 0x0004);       // file flags: CRC32 present
  PutVint(file, data.size());  // unpacked size
  PutVint(file, 0x20);         // attributes
  PutLe(file, carve::Crc32(0, data), 4);
  PutVint(file, 0);            // compression: stored
  PutVint(file, 0);            // host: Windows
  PutVint(file, name.size());
  for (char c : name) file.push_back(static_cast<std::byte>(c));
  Header5(a, file);
  a.insert(a.end(), data.begin(), data.end());
  std::vector<std::byte> end;
  PutVint(end, 5);  // end of archive
  PutVint(end, 0);
  PutVint(end, 0);
  Header5(a, end);
  return a;
}

TEST(CarveRar, BothLayoutsEndAtTheirEndBlock) {
  std::vector<std::byte> data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>((i * 97 + 13) % 256);
  for (const auto& [layout, archive] : {std::pair{"4", Rar4("notes.txt", data)}, std::pair{"5", Rar5("notes.txt", data)}}) {
    SCOPED_TRACE(std::string("RAR ") + layout);
    std::vector<std::byte> more = archive;
    for (int i = 0; i < 4096; ++i) more.push_back(static_cast<std::byte>((i * 131 + 7) % 251 + 1));
    for (const auto& bytes : {archive, more}) {
      const std::vector<CarvedFile> got = CarveBytes(bytes);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].extension, "rar");
      EXPECT_EQ(got[0].group, CarvedGroup::kArchives);
      EXPECT_EQ(got[0].size, archive.size());
      EXPECT_EQ(got[0].certainty, CarveCertainty::kWhole);
    }
    // Cut before its end block; a byte of the file header's name changed (its CRC no longer
    // holds): found by its signature, its end not known.
    std::vector<std::byte> cut(archive.begin(), archive.end() - 10);
    std::vector<std::byte> bad = archive;
    bad[(layout[0] == '4' ? 7 + 13 + 7 + 25 : 8 + 7 + 12)] ^= std::byte{0x20};
    for (const auto& broken : {cut, bad}) {
      const std::vector<CarvedFile> got = CarveBytes(broken);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].extension, "rar");
      EXPECT_NE(got[0].certainty, CarveCertainty::kWhole);
    }
  }
}

}  // namespace
}  // namespace fernquill
