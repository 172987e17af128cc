// The FAT engine on the fatcases images (build_fat_cases.sh): files under a folder deleted the
// Windows way, garbage slots, case bits, a deleted folder past its first cluster, orphans,
// a fragmented deleted file and recoverability. After Survey every manifest row is listed and
// nothing else; every intact file comes back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/sha256.h"
#include "core/test_support.h"
#include "engine/engine.h"
#include "navigator/listing.h"
#include "navigator/messages.h"
#include "support/test_volumes.h"
#include "volume/volume.h"

using namespace fernquill;

namespace {

class HashSink : public ByteSink {
 public:
  bool Write(std::span<const std::byte> data) override {
    sha.Update(data);
    return true;
  }
  fqtest::Sha256 sha;
};

struct Row {
  std::string kind, path, sha, state, content, tags;
  std::uint64_t size = 0;
};

std::string FixtureDir() {
  const char* d = std::getenv("FERNQUILL_FIXTURES");
  return d ? d : "";
}

std::vector<Row> Manifest(const std::string& name) {
  std::vector<Row> rows;
  std::ifstream in(FixtureDir() + "/" + name + ".manifest");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (f.size() < 6) continue;
    Row r{f[0], f[1], f[3], f[4], f[5], f.size() > 6 ? f[6] : "", std::stoull(f[2])};
    rows.push_back(r);
  }
  return rows;
}

struct Seen {
  Entry entry;
  std::string sha;
  CopyStatus status = CopyStatus::kOk;
};

std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// Listings are keyed by path and state: a live and a deleted file may share a name.
std::string Key(const std::string& path, bool deleted) { return path + (deleted ? "#deleted" : "#live"); }

// Every entry below the root by its displayed path, files copied.
std::map<std::string, Seen> WalkAll(const Engine& engine, const ListOptions& opt = {}) {
  std::map<std::string, Seen> out;
  engine.Enumerate(
      engine.Root(),
      [&](const DirVisit& v) {
        EXPECT_TRUE(v.read_ok) << v.dir.name;
        std::string base;
        for (std::size_t i = 1; i < v.path.size(); ++i) base = Join(base, DisplayName(*v.path[i]));
        for (const Entry& e : v.entries) {
          Seen s{e, "", CopyStatus::kOk};
          if (!e.directory) {
            HashSink sink;
            s.status = engine.Copy(e, sink, {}).status;
            s.sha = sink.sha.HexDigest();
          }
          const std::string path = Join(base, DisplayName(e));
          EXPECT_TRUE(out.emplace(Key(path, e.deleted), s).second) << "listed twice: " << path;
        }
        return true;
      },
      {}, opt);
  return out;
}

std::unique_ptr<Engine> Open(const std::string& name, bool survey = true) {
  ScanError err = ScanError::kOk;
  auto engine = OpenEngine(VolumeSource(FixtureDir() + "/" + name + ".img"), &err);
  if (!engine) return nullptr;
  EXPECT_EQ(engine->Load({}), ScanError::kOk);
  if (survey) {
    EXPECT_EQ(engine->Survey({}), ScanError::kOk);
  }
  return engine;
}

Recoverability Expected(const std::string& content) {
  if (content == "intact") return Recoverability::kIntact;
  if (content == "partial") return Recoverability::kPartial;
  if (content == "overwritten") return Recoverability::kOverwritten;
  return Recoverability::kUnknown;
}

class FatCases : public ::testing::TestWithParam<const char*> {};

TEST_P(FatCases, EveryManifestRowAndNothingElseAfterSurvey) {
  const auto rows = Manifest(GetParam());
  ASSERT_FALSE(rows.empty()) << "no manifest for " << GetParam();
  auto engine = Open(GetParam());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->Surveyed());
  auto seen = WalkAll(*engine);
  const std::string folder = Key(kOrphanFolderName, false);
  ASSERT_TRUE(seen.count(folder));
  EXPECT_TRUE(seen[folder].entry.orphan);
  seen.erase(folder);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    auto it = seen.find(Key(r.path, r.state == "deleted"));
    ASSERT_NE(it, seen.end()) << "not listed";
    const Entry& e = it->second.entry;
    EXPECT_EQ(e.directory, r.kind == "dir");
    EXPECT_EQ(e.deleted, r.state == "deleted");
    EXPECT_EQ(e.orphan, r.path.rfind(kOrphanFolderName, 0) == 0);
    if (r.kind == "file") {
      EXPECT_EQ(e.size, r.size);
      if (r.content == "intact") {
        EXPECT_EQ(it->second.sha, r.sha) << "bytes differ";
        EXPECT_EQ(it->second.status, CopyStatus::kOk);
      }
      EXPECT_EQ(e.recoverability, e.deleted ? Expected(r.content) : Recoverability::kNone);
    }
    seen.erase(it);
  }
  for (const auto& [path, s] : seen) ADD_FAILURE() << "listed but not in the manifest: " << path;
}

TEST_P(FatCases, DeletedOnlyKeepsEveryDeletedFileAndNoLiveOne) {
  const auto rows = Manifest(GetParam());
  auto engine = Open(GetParam());
  ASSERT_TRUE(engine);
  ListOptions opt;
  opt.deleted_files_only = true;
  const auto seen = WalkAll(*engine, opt);
  for (const Row& r : rows) {
    if (r.kind != "file") continue;
    SCOPED_TRACE(r.path);
    auto it = seen.find(Key(r.path, r.state == "deleted"));
    if (r.state == "live") {
      EXPECT_EQ(seen.find(Key(r.path, false)), seen.end());
      continue;
    }
    ASSERT_NE(it, seen.end());
    if (r.content == "intact") {
      EXPECT_EQ(it->second.sha, r.sha);
    }
  }
}

// Before Survey: no orphan folder, and deleted files judged by the table alone.
TEST_P(FatCases, BeforeSurveyTheTableAloneJudges) {
  const auto rows = Manifest(GetParam());
  auto engine = Open(GetParam(), false);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->Surveyed());
  const auto seen = WalkAll(*engine);
  EXPECT_EQ(seen.count(Key(kOrphanFolderName, false)), 0u);
  for (const Row& r : rows) {
    if (r.kind != "file" || r.state != "deleted") continue;
    auto it = seen.find(Key(r.path, true));
    if (it == seen.end()) continue;  // the orphans
    SCOPED_TRACE(r.path);
    EXPECT_EQ(it->second.entry.recoverability,
              r.content == "overwritten" ? Recoverability::kOverwritten : Recoverability::kUnknown);
  }
  // The contiguous guess reads the fragmented file's neighbour: the map is what gets it right.
  EXPECT_NE(seen.at(Key("FRAG/_.BIN", true)).sha, [&] {
    for (const Row& r : rows)
      if (r.path == "FRAG/_.BIN") return r.sha;
    return std::string();
  }());
}

TEST_P(FatCases, GarbageSlotsAreNoEntriesAndImpossibleDatesNoTimes) {
  auto engine = Open(GetParam(), false);
  ASSERT_TRUE(engine);
  std::vector<Entry> root, garbage;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  const Entry* dir = nullptr;
  for (const Entry& e : root)
    if (e.name == "GARBAGE") dir = &e;
  ASSERT_NE(dir, nullptr);
  ASSERT_TRUE(engine->List(*dir, &garbage));
  std::vector<std::string> names;
  for (const Entry& e : garbage) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"REAL.TXT", "BADDATE.TXT"}));
  ASSERT_EQ(garbage.size(), 2u);
  EXPECT_NE(garbage[0].modified, kNoStoredTime);
  EXPECT_EQ(garbage[1].modified, kNoStoredTime);
  EXPECT_EQ(garbage[1].created, kNoStoredTime);
  EXPECT_EQ(garbage[1].accessed, kNoStoredTime);
}

TEST_P(FatCases, StoppedSurveyKeepsNothing) {
  auto engine = Open(GetParam(), false);
  ASSERT_TRUE(engine);
  std::atomic<bool> stop{true};
  ScanControl ctl;
  ctl.stop = &stop;
  EXPECT_EQ(engine->Survey(ctl), ScanError::kStopped);
  EXPECT_FALSE(engine->Surveyed());
  std::vector<Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  for (const Entry& e : root) EXPECT_FALSE(e.orphan);
}

TEST_P(FatCases, WithoutTheOrphanPassNoOrphanFolder) {
  auto engine = Open(GetParam(), false);
  ASSERT_TRUE(engine);
  engine->SetOrphanPass(false);
  ASSERT_EQ(engine->Survey({}), ScanError::kOk);
  std::vector<Entry> root;
  ASSERT_TRUE(engine->List(engine->Root(), &root));
  for (const Entry& e : root) EXPECT_FALSE(e.orphan) << e.name;
}

INSTANTIATE_TEST_SUITE_P(Images, FatCases, ::testing::Values("fatcases16", "fatcases32"));

// A volume that fails reads touching one byte range, to fail exactly one table or data read.
class HoleVolume : public Volume {
 public:
  HoleVolume(std::vector<std::byte> bytes, std::uint64_t from, std::uint64_t to)
      : bytes_(std::move(bytes)), from_(from), to_(to) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes_.size() - offset));
    if (offset < to_ && offset + n > from_) return -1;
    std::memcpy(buf.data(), bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }
  std::uint64_t Size() const override { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
  std::uint64_t from_, to_;
};

std::vector<std::byte> ReadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

std::uint16_t U16(const std::vector<std::byte>& b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}

VolumeSource HoleSource(std::vector<std::byte> bytes, std::uint64_t from, std::uint64_t to) {
  auto vol = std::make_shared<HoleVolume>(std::move(bytes), from, to);
  return VolumeSource::Shared(vol, "hole");
}

// A FAT32 root whose chain goes on in a table sector that cannot be read: the root listing
// says it is incomplete (it used to end quietly at the last cluster reached).
TEST(FatCasesFaults, Fat32RootChainTableErrorIsReported) {
  auto img = ReadImage(FixtureDir() + "/fatcases32.img");
  ASSERT_GT(img.size(), 1u << 20);
  const std::uint32_t bps = U16(img, 0x0B);
  const std::uint64_t fat = static_cast<std::uint64_t>(U16(img, 0x0E)) * bps;
  // Root cluster 2 chained on to the last cluster of the volume, whose table entry lies far
  // beyond the first table sectors; that far sector is made unreadable.
  const std::uint32_t fat_size = static_cast<std::uint32_t>(std::to_integer<unsigned>(img[0x24]) |
                                                            std::to_integer<unsigned>(img[0x25]) << 8 |
                                                            std::to_integer<unsigned>(img[0x26]) << 16);
  const std::uint32_t far = fat_size * bps / 4 - 8;
  auto put32 = [&](std::uint64_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) img[at + k] = std::byte(static_cast<unsigned char>(v >> (8 * k)));
  };
  put32(fat + 4 * 2, far);
  const std::uint64_t far_at = fat + 4ull * far;
  auto source = HoleSource(img, far_at, far_at + 4);
  ScanError err;
  auto engine = OpenEngine(source, &err);
  ASSERT_TRUE(engine) << static_cast<int>(err);
  std::vector<Entry> root;
  ListProblem problem = ListProblem::kNone;
  ListOptions opt;
  opt.problem = &problem;
  EXPECT_FALSE(engine->List(engine->Root(), &root, opt));
  EXPECT_FALSE(root.empty());  // what was read is still listed
  EXPECT_EQ(problem, ListProblem::kTable);  // the window says "读取磁盘数据错误!"
}

// FAT32 with mirroring off keeps only its active copy up to date: with the second copy active
// and the first emptied, every file lists, is judged and copies as on the volume untouched.
TEST(FatCasesFaults, Fat32WithMirroringOffReadsTheActiveCopy) {
  auto img = ReadImage(FixtureDir() + "/fatcases32.img");
  ASSERT_GT(img.size(), 1u << 20);
  auto plain = Open("fatcases32");
  ASSERT_TRUE(plain);
  const auto want = WalkAll(*plain);
  const std::uint32_t bps = U16(img, 0x0B);
  const std::uint64_t fat = static_cast<std::uint64_t>(U16(img, 0x0E)) * bps;
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(U16(img, 0x24) | U16(img, 0x26) << 16) * bps;
  ASSERT_EQ(std::to_integer<unsigned>(img[0x10]), 2u);
  img[0x28] = std::byte{0x81};
  std::fill(img.begin() + static_cast<std::ptrdiff_t>(fat + 8), img.begin() + static_cast<std::ptrdiff_t>(fat + fat_bytes),
            std::byte{0});
  ScanError err = ScanError::kOk;
  auto engine = OpenEngine(HoleSource(img, 0, 0), &err);
  ASSERT_TRUE(engine) << static_cast<int>(err);
  ASSERT_EQ(engine->Load({}), ScanError::kOk);
  ASSERT_EQ(engine->Survey({}), ScanError::kOk);
  const auto got = WalkAll(*engine);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, w] : want) {
    SCOPED_TRACE(key);
    auto g = got.find(key);
    ASSERT_NE(g, got.end());
    EXPECT_EQ(g->second.entry.recoverability, w.entry.recoverability);
    EXPECT_EQ(g->second.status, w.status);
    EXPECT_EQ(g->second.sha, w.sha);
  }
}

// A deleted directory whose table entry cannot be read opens with an error, not empty.
TEST(FatCasesFaults, DeletedDirectoryWithUnreadableTableEntryFails) {
  auto img = ReadImage(FixtureDir() + "/fatcases16.img");
  ASSERT_GT(img.size(), 1u << 20);
  auto plain = OpenEngine(VolumeSource(FixtureDir() + "/fatcases16.img"), nullptr);
  ASSERT_TRUE(plain);
  std::vector<Entry> root;
  ASSERT_TRUE(plain->List(plain->Root(), &root));
  const Entry* gone = nullptr;
  for (const Entry& e : root)
    if (e.name == "GONE FOLDER") gone = &e;
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(gone->deleted);
  const std::uint32_t bps = U16(img, 0x0B);
  const std::uint64_t fat = static_cast<std::uint64_t>(U16(img, 0x0E)) * bps;
  const std::uint64_t entry_at = fat + 2 * gone->ref.id;
  // The whole first table sector range that holds the entry.
  const std::uint64_t sector = entry_at / bps * bps;
  auto engine = OpenEngine(HoleSource(img, sector, sector + bps), nullptr);
  ASSERT_TRUE(engine);
  std::vector<Entry> inside;
  ListProblem problem = ListProblem::kNone;
  ListOptions opt;
  opt.problem = &problem;
  EXPECT_FALSE(engine->List(*gone, &inside, opt));
  EXPECT_TRUE(inside.empty());
  EXPECT_EQ(problem, ListProblem::kTable);
}

}  // namespace

namespace {

// The older fixture images (build_fat.sh) after Survey: the map must keep every file that came
// back byte for byte without it, the file written into the holes between live files among
// them, and must not call an overwritten deleted file intact.
class FatFixtureSurveyed : public ::testing::TestWithParam<const char*> {};

TEST_P(FatFixtureSurveyed, IntactFilesStayByteIdenticalAndOverwrittenOnesAreNotIntact) {
  const auto rows = Manifest(GetParam());
  if (rows.empty()) GTEST_SKIP() << "no manifest for " << GetParam();
  auto engine = Open(GetParam());
  ASSERT_TRUE(engine);
  const auto seen = WalkAll(*engine);
  int checked = 0;
  for (const Row& r : rows) {
    if (r.kind != "file") continue;
    SCOPED_TRACE(r.path);
    auto it = seen.find(Key(r.path, r.state == "deleted"));
    if (it == seen.end() && r.state == "deleted") {
      // An 8.3 name without a long name lost its first character to the deletion mark.
      const auto slash = r.path.rfind('/');
      std::string p = r.path;
      p[slash == std::string::npos ? 0 : slash + 1] = '_';
      it = seen.find(Key(p, true));
    }
    if (it == seen.end()) continue;  // names the older test matches by other means
    const Entry& e = it->second.entry;
    if (r.content == "intact") {
      EXPECT_EQ(it->second.sha, r.sha);
      // These images take their times from the clock: a file written into another's start
      // within the same two seconds is 部分覆盖 (which came last cannot be told), never 已覆盖.
      if (e.deleted && e.size > 0) {
        EXPECT_NE(e.recoverability, Recoverability::kOverwritten);
      }
      ++checked;
    } else if (e.deleted) {
      EXPECT_NE(e.recoverability, Recoverability::kIntact);
    }
  }
  EXPECT_GT(checked, 10);
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixtureSurveyed, ::testing::Values("fat12", "fat16", "fat32"));

}  // namespace

namespace {

// Free space full of directory-like clusters, two ways: every free cluster a full directory
// naming random others (whose ".." names no parent), and one chain of directories each naming
// the next and named back by its "..", as deep as the free space. Survey ends (the ctest
// timeout is the bound), shows none of them in the orphan folder (they hold no file), and a
// walk of the whole tree ends too.
TEST(FatCasesFlood, DirectoryLikeFreeSpaceEnds) {
  auto orig = ReadImage(FixtureDir() + "/fatcases16.img");
  ASSERT_GT(orig.size(), 1u << 20);
  const std::uint32_t bps = U16(orig, 0x0B);
  const std::uint32_t cb = bps * std::to_integer<std::uint32_t>(orig[0x0D]);
  const std::uint64_t fat = static_cast<std::uint64_t>(U16(orig, 0x0E)) * bps;
  const std::uint32_t fats = std::to_integer<std::uint32_t>(orig[0x10]);
  const std::uint64_t root = fat + static_cast<std::uint64_t>(fats) * U16(orig, 0x16) * bps;
  const std::uint64_t data = root + U16(orig, 0x11) * 32ull;
  const std::uint32_t clusters = static_cast<std::uint32_t>((orig.size() - data) / cb);
  auto put16 = [](std::vector<std::byte>& b, std::uint64_t at, std::uint32_t v) {
    b[at] = std::byte(v & 0xFF);
    b[at + 1] = std::byte((v >> 8) & 0xFF);
  };
  for (int chain = 0; chain < 2; ++chain) {
    SCOPED_TRACE(chain ? "chain" : "random");
    auto img = orig;
    std::uint32_t seed = 12345;
    std::vector<std::uint32_t> free;
    for (std::uint32_t c = 2; c < clusters + 2; ++c)
      if (U16(img, fat + 2 * c) == 0) free.push_back(c);
    for (std::size_t i = 0; i < free.size(); ++i) {
      const std::uint32_t c = free[i];
      const std::uint64_t at = data + static_cast<std::uint64_t>(c - 2) * cb;
      std::fill_n(img.begin() + static_cast<std::ptrdiff_t>(at), cb, std::byte{0});
      auto entry = [&](std::size_t k, const char* name11, std::uint32_t cl) {
        std::memcpy(img.data() + at + 32 * k, name11, 11);
        img[at + 32 * k + 11] = std::byte{0x10};
        put16(img, at + 32 * k + 22, 0x6000);
        put16(img, at + 32 * k + 24, 0x5021);
        put16(img, at + 32 * k + 26, cl);
      };
      entry(0, ".          ", c);
      entry(1, "..         ", chain && i > 0 ? free[i - 1] : 0);
      for (std::size_t k = 2; k < cb / 32; ++k) {
        seed = seed * 1103515245 + 12345;
        const std::uint32_t to = chain ? (i + 1 < free.size() ? free[i + 1] : c) : 2 + (seed >> 8) % clusters;
        entry(k, "\xE5" "SUBDIR    ", to);
      }
    }
    auto engine = OpenEngine(HoleSource(img, UINT64_MAX, UINT64_MAX), nullptr);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Survey({}), ScanError::kOk);
    std::vector<Entry> orphans;
    ASSERT_TRUE(engine->List(OrphanFolderEntry(), &orphans));
    // Directories with nothing to recover are not shown: none of these holds a file.
    EXPECT_TRUE(orphans.empty()) << orphans.size();
    std::size_t dirs = 0;
    engine->Enumerate(engine->Root(), [&](const DirVisit&) { return ++dirs < 100000; }, {});
    EXPECT_LT(dirs, 100000u);
  }
}

}  // namespace
