// The deep scan over NTFS volumes whose file system is gone or was made again (fixture set
// deep_ntfs): what the old MFT's records still say comes back with its names and folders, read
// through the old runs, and nothing the new file system rewrote is called intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/sha256.h"
#include "core/test_support.h"
#include "deep/deep_scan.h"
#include "engine/content_check.h"
#include "engine/engine.h"
#include "engine/probe.h"
#include "navigator/scan_session.h"
#include "support/test_volumes.h"

using namespace fernquill;

namespace {

bool HaveImages() { return std::ifstream(fqtest::Fixture("deep_ntfs.img")).good(); }

// A manifest entry with what the builder wrote before it: its record number and its runs.
struct Placed {
  fqtest::ManifestEntry entry;
  std::uint32_t record = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // LCN, clusters
};

std::vector<Placed> ReadPlaced(const std::string& file) {
  std::vector<Placed> out;
  std::ifstream in(file);
  std::string line;
  Placed next;
  while (std::getline(in, line)) {
    if (line.rfind("# record=", 0) == 0) {
      next = {};
      std::istringstream ss(line.substr(9));
      ss >> next.record;
      const auto r = line.find("runs=");
      std::istringstream runs(line.substr(r + 5));
      std::string run;
      while (std::getline(runs, run, ',')) {
        const auto plus = run.find('+');
        if (plus == std::string::npos || run.rfind("hole", 0) == 0) continue;
        next.runs.emplace_back(std::stoull(run.substr(0, plus)), std::stoull(run.substr(plus + 1)));
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::vector<std::string> f;
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() < 6) continue;
    next.entry.dir = f[0] == "dir";
    next.entry.path = f[1];
    next.entry.size = std::stoull(f[2]);
    next.entry.sha256 = f[3];
    next.entry.deleted = f[4] == "deleted";
    next.entry.tags = f.size() > 6 ? f[6] : "";
    out.push_back(next);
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

struct Listed {
  Entry entry;
  bool under_orphans = false;
};

// Every entry below the engine's root by path ("a/b/c"; what lies in the orphan folder by its
// path there, flagged).
std::map<std::string, Listed> Tree(const Engine& engine) {
  std::map<std::string, Listed> out;
  engine.Enumerate(engine.Root(), [&](const DirVisit& v) {
    std::string prefix;
    bool orphans = false;
    for (std::size_t i = 1; i < v.path.size(); ++i) {
      if (v.path[i]->ref.id == kOrphanFolderId) {
        orphans = true;
        continue;
      }
      prefix += v.path[i]->name + "/";
    }
    for (const Entry& e : v.entries) {
      if (e.ref.id == kOrphanFolderId || !e.stream.empty()) continue;
      out[prefix + e.name] = {e, orphans};
    }
    return true;
  }, {});
  return out;
}

std::string Sha(const Engine& engine, const Entry& e, CopyStatus* status) {
  StringSink sink;
  *status = engine.Copy(e, sink, {}).status;
  return fqtest::Sha256Hex(sink.bytes);
}

// What a file whose clusters nothing claims is called: whole, unless its own bytes contradict
// its name (the builder fills files named .jpg or .mp3 with random bytes).
Recoverability WholeVerdict(const Engine& engine, const Entry& e) {
  StringSink sink;
  engine.Copy(e, sink, {});
  const std::span<const std::byte> head(sink.bytes.data(), std::min<std::size_t>(sink.bytes.size(), kContentHeadBytes));
  return ContentContradictsName(e.name, head) ? Recoverability::kContentMismatch : Recoverability::kIntact;
}

std::shared_ptr<Engine> Current(const std::string& image) {
  ScanError err = ScanError::kOk;
  std::shared_ptr<Engine> engine = OpenEngine(fqtest::Fixture(image), &err);
  if (!engine || engine->Load({}) != ScanError::kOk) return nullptr;
  return engine;
}

const FoundVolume* OnlyNtfs(const DeepScanResult& r) {
  const FoundVolume* f = nullptr;
  for (const FoundVolume& v : r.volumes) {
    if (v.kind != "NTFS") continue;
    if (f) return nullptr;
    f = &v;
  }
  return f;
}

// Every file and folder the manifest of the volume before its loss names, at its path, with
// its bytes.
void CheckEveryFile(const FoundVolume& f) {
  const auto tree = Tree(*f.engine);
  for (const Placed& p : ReadPlaced(fqtest::Fixture("deep_ntfs_before.manifest"))) {
    const fqtest::ManifestEntry& m = p.entry;
    if (m.has_tag("stream")) continue;
    SCOPED_TRACE(m.path);
    auto it = tree.find(m.path);
    ASSERT_NE(it, tree.end());
    const Entry& e = it->second.entry;
    EXPECT_FALSE(it->second.under_orphans);
    EXPECT_EQ(e.directory, m.dir);
    EXPECT_EQ(e.deleted, m.deleted);
    EXPECT_NE(e.modified, kNoStoredTime);
    if (m.dir) continue;
    EXPECT_EQ(e.size, m.size);
    EXPECT_EQ(e.recoverability, WholeVerdict(*f.engine, e));
    CopyStatus st;
    EXPECT_EQ(Sha(*f.engine, e, &st), m.sha256);
    EXPECT_EQ(st, CopyStatus::kOk);
  }
  // What carving is told to leave alone lies inside the volume found.
  ASSERT_FALSE(f.claimed.empty());
  for (const ByteRange& c : f.claimed) EXPECT_GE(c.begin, f.start);
}

TEST(DeepNtfs, WholeDiskWithoutPartitionTableGivesBackEveryFile) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  const std::string image = fqtest::Fixture("deep_ntfs_disk.img");
  ScanError err = ScanError::kOk;
  ASSERT_EQ(OpenEngine(image, &err), nullptr) << "sector 0 is zeroed: no engine knows the disk";
  DeepScanResult r;
  ASSERT_EQ(RunDeepScan(image, nullptr, {}, &r), ScanError::kOk);
  const FoundVolume* f = OnlyNtfs(r);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->start, 1u << 20);
  EXPECT_EQ(f->cluster_size, 4096u);
  CheckEveryFile(*f);
}

// The volume placed on a disk held in memory at other sectors, with or without its boot
// sectors: at sector 63 (the old alignment: records every 1 KiB from an odd sector), at a sector
// that puts a FILE record across the edge of two of the pass's 4 MiB blocks, and with both boot
// sectors zeroed (the MFT's own record and its mirror's copy place the volume).
TEST(DeepNtfs, VolumeFoundWhereverItStarts) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  std::ifstream in(fqtest::Fixture("deep_ntfs_before.img"), std::ios::binary);
  const std::vector<char> vol((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(vol.size(), 16u << 20);
  struct Case {
    const char* what;
    std::uint64_t sector;
    bool boots;
  };
  const Case cases[] = {
      {"sector 63", 63, true},
      {"no boot sector left", 63, false},
      {"no boot sector, record 0 across a block edge", ((4u << 20) - 16384 - 512) / 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> disk(c.sector * 512 + vol.size() + (1u << 20));
    std::memcpy(disk.data() + c.sector * 512, vol.data(), vol.size());
    if (!c.boots) {
      std::memset(disk.data() + c.sector * 512, 0, 512);
      std::memset(disk.data() + c.sector * 512 + vol.size() - 512, 0, 512);
    }
    const VolumeSource source = VolumeSource::Shared(std::make_shared<MemoryVolume>(std::move(disk)), "disk");
    DeepScanResult r;
    ASSERT_EQ(RunDeepScan(source, nullptr, {}, &r), ScanError::kOk);
    const FoundVolume* f = OnlyNtfs(r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->start, c.sector * 512);
    EXPECT_EQ(f->cluster_size, 4096u);
    CheckEveryFile(*f);
  }
}

// The reformatted volume: what the old MFT still holds past the new one comes back (the new
// MFT's allocated tail holds some old records: the volume as it stands lists those), with its
// path, byte-identical where the new file system has not taken its clusters, and never intact
// where it has; and with the old volume's 4096-byte clusters whatever the new boot sector says.
void CheckReformatted(const std::string& image) {
  std::shared_ptr<Engine> current = Current(image);
  ASSERT_NE(current, nullptr);
  DeepScanResult r;
  ASSERT_EQ(RunDeepScan(fqtest::Fixture(image), current.get(), {}, &r), ScanError::kOk);
  const FoundVolume* f = OnlyNtfs(r);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->start, 0u);
  EXPECT_EQ(f->cluster_size, 4096u);

  std::vector<ByteRange> used;
  current->ClaimedRanges(&used);
  auto rewritten = [&](const Placed& p) {
    for (const auto& [lcn, n] : p.runs) {
      for (const ByteRange& u : used) {
        if (u.begin < (lcn + n) * 4096 && lcn * 4096 < u.end) return true;
      }
    }
    return false;
  };
  // The old records the new volume does not hold in its MFT (the old one began at byte 16384).
  const auto placed = ReadPlaced(fqtest::Fixture("deep_ntfs_before.manifest"));
  std::map<std::string, std::uint32_t> recordOf;
  for (const Placed& p : placed) recordOf[p.entry.path] = p.record;
  auto survives = [&](std::uint32_t record) {
    const std::uint64_t at = 16384 + std::uint64_t{record} * 1024;
    return std::none_of(used.begin(), used.end(), [&](const ByteRange& u) { return u.begin < at + 1024 && at < u.end; });
  };

  const auto found = Tree(*f->engine);
  std::size_t back = 0, intact = 0;
  for (const Placed& p : placed) {
    const fqtest::ManifestEntry& m = p.entry;
    if (m.dir || m.has_tag("stream") || !survives(p.record)) continue;
    SCOPED_TRACE(m.path);
    const std::string name = m.path.substr(m.path.rfind('/') + 1);
    // Found by its path when every folder above it survived, else in the orphan folder.
    bool foldersSurvive = true;
    for (auto slash = m.path.find('/'); slash != std::string::npos; slash = m.path.find('/', slash + 1)) {
      foldersSurvive = foldersSurvive && survives(recordOf[m.path.substr(0, slash)]);
    }
    // Under the orphan folder: the end of its path below the folders that are gone, the
    // longest such end there is (folders named again by an index block keep theirs).
    const Entry* e = nullptr;
    std::size_t best = 0;
    for (const auto& [path, l] : found) {
      const bool match = foldersSurvive ? path == m.path && !l.under_orphans
                                        : m.path.ends_with("/" + path) && l.under_orphans;
      if (match && l.entry.size == m.size && path.size() >= best) {
        e = &l.entry;
        best = path.size();
      }
    }
    ASSERT_NE(e, nullptr) << "not found";
    ++back;
    EXPECT_EQ(e->deleted, m.deleted);
    CopyStatus st;
    const std::string sha = Sha(*f->engine, *e, &st);
    if (!rewritten(p)) {
      EXPECT_EQ(sha, m.sha256);
      EXPECT_EQ(e->recoverability, WholeVerdict(*f->engine, *e));
      intact += sha == m.sha256;
    } else {
      EXPECT_NE(e->recoverability, Recoverability::kIntact);
      EXPECT_NE(e->recoverability, Recoverability::kContentMismatch);
    }
  }
  EXPECT_GT(back, 0u);
  EXPECT_GT(intact, 0u);
  // The album's first two volumes lost their records to the new MFT; the album's index block
  // still names them, so their files keep their folder (under the orphan folder: the album's
  // own record and name are gone).
  for (const char* path : {"第01卷/照片-1.jpg", "第02卷/照片-1.jpg"}) {
    SCOPED_TRACE(path);
    auto it = found.find(path);
    ASSERT_NE(it, found.end());
    EXPECT_TRUE(it->second.under_orphans);
    const std::string folder = std::string(path).substr(0, std::string(path).find('/'));
    ASSERT_TRUE(found.count(folder));
    EXPECT_TRUE(found.at(folder).entry.directory);
    EXPECT_TRUE(found.at(folder).entry.deleted);
  }
  // Nothing the volume as it stands lists is listed again.
  for (const auto& [path, l] : found) {
    if (l.entry.directory) continue;
    EXPECT_FALSE(l.entry.name.empty());
    if (path.rfind("new/", 0) == 0) ADD_FAILURE() << "the new file " << path << " listed again";
  }
}

TEST(DeepNtfs, QuickFormattedVolumeGivesBackTheOldFiles) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  CheckReformatted("deep_ntfs.img");
}

TEST(DeepNtfs, ReformattedWithOtherClustersReadsTheOldOnes) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  CheckReformatted("deep_ntfs_c8k.img");
}

TEST(DeepNtfs, BootSectorZeroedOpensByItsBackup) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  ScanError err = ScanError::kOk;
  std::string kind;
  auto engine = OpenEngine(fqtest::Fixture("deep_ntfs_zero0.img"), &err, &kind);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(kind, "NTFS");
  EXPECT_TRUE(engine->UsedBackupBoot());
  EXPECT_EQ(ProbeVolume(fqtest::Fixture("deep_ntfs_zero0.img")).label, "FQNEW");
  ASSERT_EQ(engine->Load({}), ScanError::kOk);
  auto intact = OpenEngine(fqtest::Fixture("deep_ntfs.img"), &err);
  ASSERT_NE(intact, nullptr);
  EXPECT_FALSE(intact->UsedBackupBoot());
  ASSERT_EQ(intact->Load({}), ScanError::kOk);
  std::vector<std::string> a, b;
  for (const auto& [path, l] : Tree(*engine)) a.push_back(path);
  for (const auto& [path, l] : Tree(*intact)) b.push_back(path);
  EXPECT_EQ(a, b);
  CheckReformatted("deep_ntfs_zero0.img");
}

std::vector<std::byte> ReadImage(const std::string& name) {
  std::ifstream in(fqtest::Fixture(name), std::ios::binary);
  const std::vector<char> img((std::istreambuf_iterator<char>(in)), {});
  const auto* p = reinterpret_cast<const std::byte*>(img.data());
  return std::vector<std::byte>(p, p + img.size());
}

// A volume whose first sector is zeroed opens by the copy in its last one (of 512 or 4096
// bytes), and lists as the intact volume does; a copy that does not place the volume's end
// where it lies is not taken for one.
TEST(DeepNtfs, BackupBootSectorInTheLastSector) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  struct Case {
    const char* image;
    std::size_t grow;  // bytes added after the volume
    bool opens;
  } cases[] = {
      {"deep_ntfs_before.img", 0, true},
      {"ntfs4k.img", 0, true},  // 4096-byte sectors
      {"deep_ntfs_before.img", 4096, false},
      {"deep_ntfs_before.img", 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " + " + std::to_string(c.grow));
    std::vector<std::byte> img = ReadImage(c.image);
    if (img.empty()) continue;  // a set not built here
    std::fill_n(img.begin(), 512, std::byte{0});
    img.resize(img.size() + c.grow);
    auto source = VolumeSource::Shared(std::make_shared<MemoryVolume>(std::move(img)), "zeroed");
    ScanError err = ScanError::kOk;
    std::shared_ptr<Engine> engine = OpenEngine(source, &err);
    ASSERT_EQ(engine != nullptr, c.opens);
    if (!c.opens) {
      EXPECT_EQ(err, ScanError::kUnknownFormat);
      continue;
    }
    EXPECT_TRUE(engine->UsedBackupBoot());
    ASSERT_EQ(engine->Load({}), ScanError::kOk);
    std::shared_ptr<Engine> intact = Current(c.image);
    ASSERT_NE(intact, nullptr);
    EXPECT_FALSE(intact->UsedBackupBoot());
    std::vector<std::string> a, b;
    for (const auto& [path, l] : Tree(*engine)) a.push_back(path);
    for (const auto& [path, l] : Tree(*intact)) b.push_back(path);
    EXPECT_EQ(a, b);
  }
}

// What the NTFS engine tells a deep scan it lists: its MFT, the clusters its bitmap has in use
// (live files), and the runs of the deleted files it lists; the free rest is not claimed.
TEST(DeepNtfs, ClaimedRangesCoverWhatTheVolumeLists) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  std::shared_ptr<Engine> current = Current("deep_ntfs_before.img");
  ASSERT_NE(current, nullptr);
  std::vector<ByteRange> claimed;
  current->ClaimedRanges(&claimed);
  auto covered = [&](std::uint64_t b, std::uint64_t e) {
    // Ranges may overlap and come in any order: walk forward over those that reach b.
    for (bool moved = true; moved && b < e;) {
      moved = false;
      for (const ByteRange& r : claimed) {
        if (r.begin <= b && b < r.end) {
          b = r.end;
          moved = true;
        }
      }
    }
    return b >= e;
  };
  EXPECT_TRUE(covered(4 * 4096, 4 * 4096 + 64 * 1024)) << "the MFT's first records";
  std::size_t deletedRuns = 0;
  for (const Placed& p : ReadPlaced(fqtest::Fixture("deep_ntfs_before.manifest"))) {
    SCOPED_TRACE(p.entry.path);
    for (const auto& [lcn, n] : p.runs) {
      EXPECT_TRUE(covered(lcn * 4096, (lcn + n) * 4096));
      deletedRuns += p.entry.deleted;
    }
  }
  EXPECT_GT(deletedRuns, 0u);
  std::uint64_t total = 0;
  for (const ByteRange& r : claimed) {
    EXPECT_LT(r.begin, r.end);
    EXPECT_LE(r.end, 16u << 20);
    total += r.end - r.begin;
  }
  EXPECT_LT(total, 14u << 20) << "free clusters claimed";
}

TEST(DeepNtfs, NothingFoundThatTheVolumeListsItself) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  std::shared_ptr<Engine> current = Current("deep_ntfs_before.img");
  ASSERT_NE(current, nullptr);
  DeepScanResult r;
  ASSERT_EQ(RunDeepScan(fqtest::Fixture("deep_ntfs_before.img"), current.get(), {}, &r), ScanError::kOk);
  EXPECT_EQ(OnlyNtfs(r), nullptr);
  EXPECT_TRUE(std::none_of(r.volumes.begin(), r.volumes.end(), [](const FoundVolume& v) { return v.kind == "NTFS"; }));
}

TEST(DeepNtfs, SessionShowsTheFoundVolumeAtTheRoot) {
  if (!HaveImages()) GTEST_SKIP() << "deep_ntfs images not built";
  ScanSession session;
  ASSERT_EQ(session.DeepScan(fqtest::Fixture("deep_ntfs_disk.img"), {}), ScanError::kOk);
  const Engine& view = *session.navigator().shared_engine();
  std::vector<Entry> root;
  ASSERT_TRUE(view.List(view.Root(), &root));
  auto it = std::find_if(root.begin(), root.end(), [](const Entry& e) { return e.name_source == NameSource::kFoundVolume; });
  ASSERT_NE(it, root.end());
  EXPECT_EQ(it->name, "NTFS");
  EXPECT_EQ(it->name_number, 2048u);
  std::vector<Entry> top;
  ASSERT_TRUE(view.List(*it, &top));
  EXPECT_TRUE(std::any_of(top.begin(), top.end(), [](const Entry& e) { return e.name == "照片" && e.directory; }));
}

}  // namespace
