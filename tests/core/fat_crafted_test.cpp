// Damaged and unusual volumes no tool makes, built by hand: chains that loop or run off the
// volume, impossible geometry, end entries in odd places, deleted directories whose clusters
// hold something else. Every case must end with a clear result, never hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/fat_craft.h"
#include "fat/dir_loader.h"
#include "fat/fat_copy.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "recovery/recover.h"
#include "support/test_volumes.h"
#include "volume/volume.h"

using namespace fernquill;
using fqtest::CraftedFat;
using fqtest::LfnEntries;
using fqtest::ShortEntry;

namespace {

class VecSink : public ByteSink {
 public:
  bool Write(std::span<const std::byte> d) override {
    bytes.insert(bytes.end(), d.begin(), d.end());
    return true;
  }
  std::vector<std::byte> bytes;
};

// The FAT engine of a crafted image (the kind given, not probed), or null when its boot
// sector describes no such volume.
std::unique_ptr<Engine> FatEngineOf(const std::string& path, const CraftedFat& img, bool fat32) {
  return MakeEngine(path, fat32 ? "FAT32" : "FAT", img.boot());
}

// Opens a crafted image through the navigator, as a scan does.
struct Opened {
  std::string path;
  std::unique_ptr<Navigator> b = std::make_unique<Navigator>();
  Opened(const CraftedFat& img, bool fat32, const std::string& tag) : path(img.ToFile(tag)) {
    auto engine = FatEngineOf(path, img, fat32);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(b->Adopt(std::move(engine)), ScanError::kOk);
  }
  CopyOutcome Copy(const ListedEntry& row, ByteSink& sink, const CopyControl& ctl) const {
    return b->engine()->Copy(row.entry, sink, ctl);
  }
  ~Opened() { std::filesystem::remove(path); }
  std::size_t Dir(const std::string& name) const {
    const auto& d = b->Current().dirs;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (d[i].name == name) return i;
    ADD_FAILURE() << "no directory " << name;
    return d.size();
  }
  const ListedEntry* File(const std::string& name) const {
    for (const auto& f : b->Current().files)
      if (f.name == name) return &f;
    return nullptr;
  }
};

void Fill(CraftedFat& img, std::uint32_t c, std::uint8_t v) {
  std::fill_n(img.bytes().begin() + static_cast<std::ptrdiff_t>(img.ClusterAt(c)), 512, std::byte{v});
}

TEST(FatCrafted, LoopingAndBrokenDirectoryChainsEnd) {
  CraftedFat img(false, 64);
  std::size_t at = img.RootAt();
  at = img.Put(at, ShortEntry("LOOP       ", 0x10, 2));
  at = img.Put(at, ShortEntry("NOWHERE    ", 0x10, 5));
  img.Put(at, ShortEntry("BADMARK    ", 0x10, 7));
  // LOOP: 2 -> 3 -> 2; NOWHERE: 5 -> 0x7FF (beyond the 61 clusters); BADMARK: 7 -> bad.
  img.DirHead(2);
  img.Put(img.ClusterAt(2) + 64, ShortEntry("A       TXT", 0x20, 0, 0));
  img.Put(img.ClusterAt(3), ShortEntry("B       TXT", 0x20, 0, 0));
  img.SetFat(2, 3);
  img.SetFat(3, 2);
  img.DirHead(5);
  img.Put(img.ClusterAt(5) + 64, ShortEntry("C       TXT", 0x20, 0, 0));
  img.SetFat(5, 0x7FF);
  img.DirHead(7);
  img.SetFat(7, 0xFF7);
  Opened o(img, false, "loops");
  ASSERT_TRUE(o.b->OpenDir(o.Dir("LOOP")));
  EXPECT_EQ(o.b->Current().files.size(), 2u);  // clusters 2 and 3, each once
  ASSERT_TRUE(o.b->OpenDir(0));
  ASSERT_TRUE(o.b->OpenDir(o.Dir("NOWHERE")));
  EXPECT_EQ(o.b->Current().files.size(), 1u);
  ASSERT_TRUE(o.b->OpenDir(0));
  ASSERT_TRUE(o.b->OpenDir(o.Dir("BADMARK")));
  EXPECT_TRUE(o.b->Current().dirs.front().go_up);
}

TEST(FatCrafted, ADirectoryChainEndsAtTheSizeADirectoryCanHave) {
  // A directory entry pointing into a 4,500-cluster chain (a file's, say): no directory holds
  // more than 65536 entries, 4096 clusters of 512 bytes, so what lies beyond is not listed.
  CraftedFat img(true, 41 + 5000, 1, 40);
  img.Put(img.RootAt(), ShortEntry("BIG        ", 0x10, 3));
  for (std::uint32_t c = 3; c < 4500; ++c) img.SetFat(c, c + 1);
  img.SetFat(4500, 0x0FFFFFFF);
  img.Put(img.ClusterAt(100), ShortEntry("NEAR    TXT", 0x20, 0, 0));
  img.Put(img.ClusterAt(4200), ShortEntry("FAR     TXT", 0x20, 0, 0));
  Opened o(img, true, "longdir");
  ASSERT_TRUE(o.b->OpenDir(o.Dir("BIG")));
  EXPECT_NE(o.File("NEAR.TXT"), nullptr);
  EXPECT_EQ(o.File("FAR.TXT"), nullptr);
}

TEST(FatCrafted, CopiesOfDamagedChainsEndWithAReason) {
  CraftedFat img(false, 64);
  std::size_t at = img.RootAt();
  at = img.Put(at, ShortEntry("LOOP    BIN", 0x20, 2, 5000));      // 2 -> 3 -> 2
  at = img.Put(at, ShortEntry("SHORT   BIN", 0x20, 10, 5000));     // 10 -> end after 1 cluster
  at = img.Put(at, ShortEntry("OFFVOL  BIN", 0x20, 900, 100));     // first cluster off the volume
  at = img.Put(at, ShortEntry("ZERO    BIN", 0x20, 0, 100));       // no first cluster
  at = img.Put(at, ShortEntry("EMPTY   BIN", 0x20, 0, 0));         // nothing to copy
  at = img.Put(at, ShortEntry("GONE    BIN", 0x20, 60, 5000, true));  // free clusters run out
  img.Put(at, ShortEntry("FINE    BIN", 0x20, 20, 1000));         // 20 -> 21 -> end
  img.SetFat(2, 3);
  img.SetFat(3, 2);
  img.SetFat(10, 0xFFF);
  img.SetFat(20, 21);
  img.SetFat(21, 0xFFF);
  Fill(img, 20, 0x11);
  Fill(img, 21, 0x22);
  Opened o(img, false, "copies");
  struct Case {
    const char* name;
    CopyStatus want;
    std::uint64_t written;
  } cases[] = {
      {"LOOP.BIN", CopyStatus::kBadRecord, 1024},  {"SHORT.BIN", CopyStatus::kBadRecord, 512},
      {"OFFVOL.BIN", CopyStatus::kBadRecord, 0},   {"ZERO.BIN", CopyStatus::kBadRecord, 0},
      {"EMPTY.BIN", CopyStatus::kOk, 0},           {"_ONE.BIN", CopyStatus::kReadError, 1536},
      {"FINE.BIN", CopyStatus::kOk, 1000},
  };
  for (const auto& c : cases) {
    const ListedEntry* f = o.File(c.name);
    ListedEntry made;
    const std::string name = c.name;
    if (name == "OFFVOL.BIN" || name == "ZERO.BIN") {
      // Slots that name data off the volume, or data without a cluster, are no entries: the
      // listing leaves them out, and a copy made of such an entry still ends with a reason.
      EXPECT_EQ(f, nullptr) << c.name;
      made.entry.ref.id = name == "ZERO.BIN" ? 0 : 900;
      made.entry.size = 100;
      f = &made;
    }
    ASSERT_NE(f, nullptr) << c.name;
    VecSink sink;
    CopyOutcome r = o.Copy(*f, sink, {});
    EXPECT_EQ(r.status, c.want) << c.name;
    EXPECT_EQ(r.written, c.written) << c.name;
    EXPECT_EQ(sink.bytes.size(), c.written) << c.name;
  }
  VecSink sink;
  o.Copy(*o.File("FINE.BIN"), sink, {});
  EXPECT_EQ(sink.bytes[511], std::byte{0x11});
  EXPECT_EQ(sink.bytes[512], std::byte{0x22});
  // A directory is no file.
  ListedEntry bogus;
  bogus.entry.directory = true;
  bogus.entry.ref.id = 20;
  EXPECT_EQ(o.Copy(bogus, sink, {}).status, CopyStatus::kBadRecord);
}

TEST(FatCrafted, ReadsPastTheEndOfATruncatedImageFail) {
  CraftedFat img(false, 64);
  img.Put(img.RootAt(), ShortEntry("TAIL    BIN", 0x20, 40, 4000, true));
  std::string path = img.ToFile("truncated");
  std::filesystem::resize_file(path, 45 * 512);  // cluster 40 is sector 41: 4 sectors remain
  Navigator b;
  ASSERT_EQ(b.Adopt(FatEngineOf(path, img, false)), ScanError::kOk);
  ASSERT_EQ(b.Current().files.size(), 1u);
  VecSink sink;
  CopyOutcome r = b.engine()->Copy(b.Current().files[0].entry, sink, {});
  EXPECT_EQ(r.status, CopyStatus::kReadError);
  EXPECT_EQ(r.written, 4u * 512);
  // Tables beyond the real end of the volume: the parse fails.
  std::filesystem::resize_file(path, 600);
  EXPECT_EQ(FatEngineOf(path, img, false), nullptr);
  std::filesystem::remove(path);
}

TEST(FatCrafted, CancelAndRefusingSinkStopTheCopy) {
  CraftedFat img(false, 64);
  img.Put(img.RootAt(), ShortEntry("DATA    BIN", 0x20, 2, 3000));
  for (std::uint32_t c = 2; c < 7; ++c) img.SetFat(c, c + 1);
  img.SetFat(7, 0xFFF);
  Opened o(img, false, "cancel");
  std::atomic<bool> cancel {true};
  CopyControl ctl;
  ctl.cancel = &cancel;
  VecSink sink;
  CopyOutcome r = o.Copy(o.b->Current().files[0], sink, ctl);
  EXPECT_EQ(r.status, CopyStatus::kCancelled);
  EXPECT_EQ(r.written, 0u);
  struct Refuse : ByteSink {
    bool Write(std::span<const std::byte>) override { return false; }
  } refuse;
  EXPECT_EQ(o.Copy(o.b->Current().files[0], refuse, {}).status, CopyStatus::kWriteError);
  std::vector<std::uint64_t> progress;
  ctl.cancel = nullptr;
  ctl.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 3000u);
    progress.push_back(done);
  };
  EXPECT_EQ(o.Copy(o.b->Current().files[0], sink, ctl).status, CopyStatus::kOk);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 3000u);
}

TEST(FatCrafted, EndEntriesStopWhereEachLoaderSays) {
  // FAT12/16, 4-sector clusters: an end entry ends only its sector, so the old entries of an
  // earlier, larger directory in the next sector are listed. In the root region it ends all.
  CraftedFat img(false, 128, 4);
  std::size_t at = img.RootAt();
  img.Put(at, ShortEntry("SUB        ", 0x10, 2));
  img.Put(img.RootAt() + 2 * 32 + 0, ShortEntry("", 0x00));  // (the third slot: end)
  img.bytes()[img.RootAt() + 64] = std::byte{0};
  img.Put(img.RootAt() + 96, ShortEntry("HIDDEN  TXT", 0x20, 0, 0));  // after the end entry
  img.DirHead(2);
  img.Put(img.ClusterAt(2) + 512, ShortEntry("OLD     TXT", 0x20, 0, 0, true));
  img.SetFat(2, 0xFFF);
  Opened o(img, false, "ends12");
  EXPECT_EQ(o.b->Current().files.size(), 0u);  // HIDDEN.TXT lies after the root's end entry
  ASSERT_TRUE(o.b->OpenDir(o.Dir("SUB")));
  ASSERT_EQ(o.b->Current().files.size(), 1u);
  EXPECT_EQ(o.b->Current().files[0].name, "_LD.TXT");

  // FAT32: an end entry ends the rest of its cluster.
  CraftedFat img32(true, 300, 4);
  img32.Put(img32.RootAt(), ShortEntry("SUB        ", 0x10, 3));
  img32.SetFat(3, 0x0FFFFFFF);
  img32.DirHead(3, 0);
  img32.Put(img32.ClusterAt(3) + 512, ShortEntry("OLD     TXT", 0x20, 0, 0, true));
  Opened o32(img32, true, "ends32");
  ASSERT_TRUE(o32.b->OpenDir(o32.Dir("SUB")));
  EXPECT_EQ(o32.b->Current().files.size(), 0u);
}

TEST(FatCrafted, Fat32RootChainIsReadUntilItsEndEntry) {
  // Root chain 2 -> 9 -> end; cluster 2 holds an end entry, so cluster 9 is not listed.
  CraftedFat img(true, 100);
  img.SetFat(2, 9);
  img.SetFat(9, 0x0FFFFFFF);
  img.Put(img.ClusterAt(2), ShortEntry("FIRST   TXT", 0x20, 0, 0));
  img.Put(img.ClusterAt(9), ShortEntry("NINTH   TXT", 0x20, 0, 0));
  {
    Opened o(img, true, "root32end");
    ASSERT_EQ(o.b->Current().files.size(), 1u);
    EXPECT_EQ(o.b->Current().files[0].name, "FIRST.TXT");
  }
  // Without the end entry both clusters are listed, in chain order.
  for (std::size_t i = 1; i < 16; ++i)
    img.Put(img.ClusterAt(2) + 32 * i, ShortEntry("FILL" + std::to_string(i / 10) + std::to_string(i % 10) + "  TXT", 0x20));
  Opened o(img, true, "root32");
  ASSERT_EQ(o.b->Current().files.size(), 17u);
  EXPECT_EQ(o.b->Current().files.back().name, "NINTH.TXT");
}

TEST(FatCrafted, LongNameAcrossAClusterEdgeIsKept) {
  // The pieces fill the end of one directory cluster, the short entry starts the next.
  CraftedFat img(false, 64);
  img.Put(img.RootAt(), ShortEntry("SUB        ", 0x10, 2));
  img.DirHead(2);
  auto pieces = LfnEntries(u"Split across clusters.txt", fqtest::Checksum("SPLITA~1TXT"));
  ASSERT_EQ(pieces.size(), 2u);
  img.Put(img.ClusterAt(2) + 512 - 64, pieces);
  img.Put(img.ClusterAt(5), ShortEntry("SPLITA~1TXT", 0x20, 0, 0));
  img.SetFat(2, 5);
  img.SetFat(5, 0xFFF);
  // Fill the rest of cluster 2 so no end entry comes first.
  for (std::size_t i = 2; i < 14; ++i)
    img.Put(img.ClusterAt(2) + 32 * i, ShortEntry("F" + std::to_string(i / 10) + std::to_string(i % 10) + "     TXT", 0x20));
  Opened o(img, false, "split");
  ASSERT_TRUE(o.b->OpenDir(o.Dir("SUB")));
  EXPECT_NE(o.File("Split across clusters.txt"), nullptr);
}

TEST(FatCrafted, DeletedDirectoriesOpenOnlyWhileTheirClusterIsADirectory) {
  CraftedFat img(false, 64);
  std::size_t at = img.RootAt();
  at = img.Put(at, ShortEntry("KEPT       ", 0x10, 2, 0, true));     // free, still a directory
  at = img.Put(at, ShortEntry("REUSED     ", 0x10, 4, 0, true));     // a directory, but in use again
  at = img.Put(at, ShortEntry("OVERWR     ", 0x10, 6, 0, true));     // free, holds file data
  at = img.Put(at, ShortEntry("SAME       ", 0x10, 8));              // two live directories of one name
  img.Put(at, ShortEntry("SAME       ", 0x10, 10));
  img.DirHead(2);
  img.Put(img.ClusterAt(2) + 64, ShortEntry("INSIDE  TXT", 0x20, 0, 0, true));
  img.DirHead(4);
  img.Put(img.ClusterAt(4) + 64, ShortEntry("STALE   TXT", 0x20, 0, 0, true));
  img.SetFat(4, 0xFFF);
  Fill(img, 6, 0x41);
  img.DirHead(8);
  img.SetFat(8, 0xFFF);
  img.DirHead(10);
  img.Put(img.ClusterAt(10) + 64, ShortEntry("SECOND  TXT", 0x20, 0, 0));
  img.SetFat(10, 0xFFF);
  Opened o(img, false, "deldirs");
  ASSERT_TRUE(o.b->OpenDir(o.Dir("_EPT")));
  EXPECT_NE(o.File("_NSIDE.TXT"), nullptr);
  EXPECT_EQ(o.b->CurrentPath(), "_EPT");
  for (const char* name : {"_EUSED", "_VERWR"}) {
    ASSERT_TRUE(o.b->OpenDir(0));
    ASSERT_TRUE(o.b->OpenDir(o.Dir(name))) << name;
    ASSERT_EQ(o.b->Current().dirs.size(), 1u) << name;  // only the way back
    EXPECT_TRUE(o.b->Current().dirs[0].go_up);
    EXPECT_TRUE(o.b->Current().files.empty()) << name;
  }
  ASSERT_TRUE(o.b->OpenDir(0));
  EXPECT_EQ(o.b->CurrentPath(), "");
  // The second of two same-named directories opens the second, not the first.
  const auto& dirs = o.b->Current().dirs;
  ASSERT_EQ(dirs[4].name, "SAME");
  ASSERT_TRUE(o.b->OpenDir(4));
  EXPECT_NE(o.File("SECOND.TXT"), nullptr);
}

// A disk with one bad spot: reads that touch [bad, bad + length) fail, the rest work.
class BadSpotVolume : public Volume {
 public:
  BadSpotVolume(std::vector<std::byte> bytes, std::uint64_t bad, std::uint64_t length)
      : inner_(std::move(bytes)), bad_(bad), length_(length) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset < bad_ + length_ && offset + buf.size() > bad_) return -1;
    return inner_.ReadSome(offset, buf);
  }
  std::uint64_t Size() const override { return inner_.Size(); }

 private:
  MemoryVolume inner_;
  std::uint64_t bad_, length_;
};

TEST(FatCrafted, ADirectoryWhoseTableSectorIsUnreadableIsReportedNotCutShort) {
  // DIR's chain is 3 -> 200 -> 5 -> end; the entry of cluster 200 lies in the table's second
  // sector, which cannot be read. What the chain reached is listed and the failure reported.
  CraftedFat img(true, 41 + 400, 1, 40);
  img.Put(img.RootAt(), ShortEntry("DIR        ", 0x10, 3));
  img.DirHead(3);
  img.Put(img.ClusterAt(3) + 64, ShortEntry("NEAR    TXT", 0x20, 0, 0));
  img.SetFat(3, 200);
  img.SetFat(200, 5);
  img.SetFat(5, 0x0FFFFFFF);
  img.Put(img.ClusterAt(200), ShortEntry("MID     TXT", 0x20, 0, 0));
  img.Put(img.ClusterAt(5), ShortEntry("FAR     TXT", 0x20, 0, 0));
  _tagFat32Boot b32;
  ASSERT_TRUE(ParseFat32Boot(img.boot(), &b32));
  FatGeometry g;
  ASSERT_TRUE(Fat32Geometry(b32, 0, &g));
  for (const bool bad : {false, true}) {
    BadSpotVolume vol(img.bytes(), g.SectorOffset(g.fatStart + 1), bad ? 512 : 0);
    FatTable table(vol, g, 1);
    std::vector<_tagFat12Item> items;
    EXPECT_EQ(LoadFatDirChain(table, 3, {&items}), !bad);
    std::vector<std::string> names;
    for (const auto& f : items) names.push_back(f.DisplayName());
    const std::vector<std::string> want = bad ? std::vector<std::string>{"NEAR.TXT", "MID.TXT"}
                                              : std::vector<std::string>{"NEAR.TXT", "MID.TXT", "FAR.TXT"};
    EXPECT_EQ(names, want);
  }
}

TEST(FatCrafted, DirectoryChecks) {
  CraftedFat img(false, 64);
  img.DirHead(2);
  Fill(img, 3, 0x2E);  // dots everywhere, but byte 11 is not 0x10
  MemoryVolume vol(img.bytes());
  FatGeometry g;
  ASSERT_TRUE(Fat12Geometry([&] {
    _tagFat12Boot b;
    ParseFat12Boot(img.boot(), &b);
    return b;
  }(), 0, &g));
  FatTable table(vol, g);
  bool is_dir = false;
  EXPECT_TRUE(CheckFat12DirCluster(table, 2, &is_dir));
  EXPECT_TRUE(is_dir);
  EXPECT_TRUE(CheckFat12DirCluster(table, 3, &is_dir));
  EXPECT_FALSE(is_dir);
  EXPECT_FALSE(CheckFat12DirCluster(table, 5000, &is_dir));  // off the volume
  // Cluster 0 is the root: a directory without a read.
  FaultyVolume broken(std::make_unique<MemoryVolume>(img.bytes()), 0, 512);
  FatTable none(broken, g);
  is_dir = false;
  EXPECT_TRUE(CheckFat12DirCluster(none, 0, &is_dir));
  EXPECT_TRUE(is_dir);
  EXPECT_EQ(broken.calls(), 0u);
  EXPECT_FALSE(CheckFat12DirCluster(none, 2, &is_dir));  // read error
  // FAT32 cluster 0 is the root cluster, which has no "." entry.
  CraftedFat img32(true, 100);
  MemoryVolume vol32(img32.bytes());
  _tagFat32Boot b32;
  ASSERT_TRUE(ParseFat32Boot(img32.boot(), &b32));
  ASSERT_TRUE(Fat32Geometry(b32, 0, &g));
  FatTable t32(vol32, g);
  is_dir = true;
  EXPECT_TRUE(CheckFat32DirCluster(t32, 0, &is_dir));
  EXPECT_FALSE(is_dir);
}

TEST(FatCrafted, ImpossibleGeometryStopsTheScanWithTheParseMessage) {
  // A real FAT32 image whose root cluster lies far beyond the volume: the kind probe still
  // takes it for FAT32, the parser refuses it.
#ifdef _WIN32
  GTEST_SKIP() << "Linux-only: the image is made with truncate and mkfs.fat";
#endif
  auto dir = std::filesystem::temp_directory_path() / ("fq-geo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string img = (dir / "bad.img").string();
  const std::string cmd = "truncate -s 40M '" + img + "' && mkfs.fat -F 32 -s 1 '" + img + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x2C);
    const char root[4] = {'\x00', '\x00', '\x00', '\x10'};
    f.write(root, 4);
  }
  Navigator s;
  EXPECT_EQ(s.Begin(img), ScanError::kParseBoot);
  EXPECT_EQ(s.kind(), "FAT32");
  EXPECT_EQ(ScanMessage(ScanError::kParseBoot, img), "解析" + img + "盘逻辑IO表错误!");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Long names are whatever the disk says: a recovery must keep every one inside the folder.
TEST(FatCrafted, HostileLongNamesAreRecoveredInsideTheFolder) {
  CraftedFat img(false, 64);
  std::size_t at = img.RootAt();
  const std::u16string names[] = {u"../escape.txt", u"/etc/cron.d/x", u"a\\..\\..\\b", u"..", u"ok.txt"};
  std::uint32_t cluster = 10;
  for (const auto& n : names) {
    const std::string alias = "F" + std::to_string(cluster) + "      TXT";
    at = img.Put(at, LfnEntries(n, fqtest::Checksum(alias)));
    at = img.Put(at, ShortEntry(alias, 0x20, cluster, 3));
    img.SetFat(cluster, 0xFFF);
    Fill(img, cluster, 0x41);
    ++cluster;
  }
  const std::string path = img.ToFile("hostile");
  Navigator s;
  ASSERT_EQ(s.Adopt(FatEngineOf(path, img, false)), ScanError::kOk);
  ASSERT_EQ(s.Current().files.size(), std::size(names));
  std::vector<Entry> files;
  for (const auto& f : s.Current().files) files.push_back(f.entry);

  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("fq-hostile-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "out");
  RecoverSummary sum = RecoverFiles(*s.engine(), files, (base / "out").string(), {});
  EXPECT_EQ(sum.ok, std::size(names));
  for (const auto& e : fs::directory_iterator(base)) EXPECT_EQ(e.path(), base / "out");
  std::size_t inside = 0;
  for (const auto& e : fs::recursive_directory_iterator(base / "out")) {
    EXPECT_EQ(e.path().parent_path(), base / "out") << e.path();
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    ++inside;
  }
  EXPECT_EQ(inside, std::size(names));
  EXPECT_TRUE(fs::exists(base / "out" / ".._escape.txt"));
#ifdef _WIN32
  // Windows drops a name's trailing dots: they are written as '_' there.
  EXPECT_TRUE(fs::exists(base / "out" / "___"));
#else
  EXPECT_TRUE(fs::exists(base / "out" / "_.."));
#endif
  fs::remove_all(base);
  fs::remove(path);
}

// A FAT32 volume with a directory of three clusters far apart and a file in four fragments, so
// that listing one and copying the other take several reads each.
CraftedFat SpreadOutVolume() {
  CraftedFat img(true, 400, 1, 4);
  img.Put(img.RootAt(), ShortEntry("DIR        ", 0x10, 10));
  img.SetFat(10, 50);
  img.SetFat(50, 90);
  img.SetFat(90, 0x0FFFFFFF);
  std::size_t at = img.DirHead(10, 0);
  for (std::uint32_t c : {10u, 50u, 90u}) {
    if (c != 10) at = img.ClusterAt(c);
    for (int i = 0; i < 4; ++i) {
      std::string name = "C" + std::to_string(c) + "F" + std::to_string(i);
      name.resize(8, ' ');
      at = img.Put(at, ShortEntry(name + "TXT", 0x20, 0, 0));
    }
  }
  img.Put(img.RootAt() + 32, ShortEntry("FRAG    BIN", 0x20, 20, 2000));
  const std::uint32_t frag[] = {20, 60, 100, 140};
  for (std::size_t i = 0; i < 4; ++i) {
    img.SetFat(frag[i], i + 1 < 4 ? frag[i + 1] : 0x0FFFFFFF);
    Fill(img, frag[i], static_cast<std::uint8_t>(0x31 + i));
  }
  return img;
}

TEST(FatCrafted, AVolumeThatVanishesMidListingOrMidCopyEnds) {
  CraftedFat img = SpreadOutVolume();
  _tagFat32Boot boot;
  ASSERT_TRUE(ParseFat32Boot(img.boot(), &boot));
  FatGeometry g;
  ASSERT_TRUE(Fat32Geometry(boot, 0, &g));
  Opened o(img, true, "vanish-sweep");
  const ListedEntry* frag = o.File("FRAG.BIN");
  ASSERT_NE(frag, nullptr);
  _tagFat32Item item;
  item.firstCluster = static_cast<std::uint32_t>(frag->entry.ref.id);
  item.fileSize = frag->entry.size;

  // The whole listing and the whole copy, counting their reads.
  std::vector<_tagFat12Item> all;
  VanishingVolume counted(std::make_unique<MemoryVolume>(img.bytes()));
  {
    FatTable table(counted, g);
    ASSERT_TRUE(LoadFatDirChain(table, 10, {&all}));
  }
  const std::size_t list_reads = counted.calls();
  ASSERT_EQ(all.size(), 12u);
  ASSERT_GE(list_reads, 4u);  // the table, then each cluster
  VecSink whole;
  VanishingVolume counted_copy(std::make_unique<MemoryVolume>(img.bytes()));
  {
    FatTable table(counted_copy, g);
    ASSERT_EQ(CopyFat32Data(table, item, whole, {}).status, CopyStatus::kOk);
  }
  const std::size_t copy_reads = counted_copy.calls();
  ASSERT_EQ(whole.bytes.size(), 2000u);
  ASSERT_GE(copy_reads, 5u);

  // The device goes after every possible number of reads: the listing fails keeping a prefix of
  // the entries, the copy fails keeping a prefix of the bytes, and neither reads on for long.
  for (std::size_t k = 0; k < list_reads; ++k) {
    VanishingVolume vol(std::make_unique<MemoryVolume>(img.bytes()), k);
    FatTable table(vol, g);
    std::vector<_tagFat12Item> items;
    EXPECT_FALSE(LoadFatDirChain(table, 10, {&items})) << k;
    ASSERT_LE(items.size(), all.size()) << k;
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].DisplayName(), all[i].DisplayName()) << k;
    EXPECT_LE(vol.failed_calls(), 2u) << k;
  }
  for (std::size_t k = 0; k < copy_reads; ++k) {
    VanishingVolume vol(std::make_unique<MemoryVolume>(img.bytes()), k);
    FatTable table(vol, g);
    VecSink sink;
    CopyOutcome r = CopyFat32Data(table, item, sink, {});
    EXPECT_EQ(r.status, CopyStatus::kReadError) << k;
    EXPECT_LT(r.written, 2000u) << k;
    ASSERT_EQ(sink.bytes.size(), r.written) << k;
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.bytes.begin())) << k;
    EXPECT_LE(vol.failed_calls(), 2u) << k;
  }
}

TEST(FatCrafted, AfterTheImageIsCutToNothingEveryStepFailsCleanly) {
  CraftedFat img = SpreadOutVolume();
  Opened o(img, true, "vanish-file");
  EXPECT_TRUE(o.b->engine()->StillReadable());
  const Listing before = o.b->Current();
  const ListedEntry frag = *o.File("FRAG.BIN");
  std::filesystem::resize_file(o.path, 0);  // what reads of a pulled device come to

  EXPECT_FALSE(o.b->engine()->StillReadable());
  EXPECT_FALSE(o.b->OpenDir(o.Dir("DIR")));  // the window says "读取目录项错误!"
  EXPECT_EQ(o.b->Current().files.size(), before.files.size());
  EXPECT_EQ(o.b->Current().dirs.size(), before.dirs.size());
  EXPECT_EQ(o.b->CurrentPath(), "");
  VecSink sink;
  CopyOutcome r = o.Copy(frag, sink, {});
  EXPECT_EQ(r.status, CopyStatus::kReadError);
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(o.b->Load({}), ScanError::kLoadRoot);
}

}  // namespace
