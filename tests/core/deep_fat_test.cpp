// The deep scan's FAT and exFAT searches on volumes that were formatted again after their
// files were written (tests/fixtures/build_deep_fat.sh): every file whose bytes still lie where
// the first volume put them comes back byte-identical, with its name and its path; files whose
// bytes a later format or write reached are never called intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/fat_craft.h"
#include "core/sha256.h"
#include "core/test_support.h"
#include "deep/deep_scan.h"
#include "deep/fat_traces.h"
#include "engine/engine.h"
#include "engine/probe.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "navigator/scan_session.h"

namespace fq = fernquill;

namespace {

class Hash : public fq::ByteSink {
 public:
  bool Write(std::span<const std::byte> d) override {
    sha.Update(d);
    return true;
  }
  fqtest::Sha256 sha;
};

struct Found {
  fq::Entry entry;
  std::string path;  // from the root; "@" a found volume's folder, "?" an orphan folder, "#n" a
                     // folder known by its first cluster only
};

// Every entry of an engine's tree, by path.
std::vector<Found> Walk(const fq::Engine& engine) {
  std::vector<Found> out;
  auto segment = [](const fq::Entry& d) {
    if (d.name_source == fq::NameSource::kFoundVolume) return std::string("@");
    if (d.name_source == fq::NameSource::kOrphanFolder) return std::string("?");
    if (d.name_source == fq::NameSource::kFirstCluster) return "#" + std::to_string(d.name_number);
    return d.name;
  };
  engine.Enumerate(engine.Root(), [&](const fq::DirVisit& v) {
    std::string base;
    for (std::size_t i = 1; i < v.path.size(); ++i) base += segment(*v.path[i]) + "/";
    for (const fq::Entry& e : v.entries) out.push_back({e, base + segment(e)});
    return true;
  }, {});
  return out;
}

std::string Sha(const fq::Engine& engine, const fq::Entry& e, fq::CopyStatus* status) {
  Hash h;
  *status = engine.Copy(e, h, {}).status;
  return h.sha.HexDigest();
}

struct Image {
  std::string name;
  std::string kind;  // of the volume found ("": the volume as it stands lists everything)
};

void PrintTo(const Image& img, std::ostream* os) { *os << img.name; }

class DeepFatImages : public ::testing::TestWithParam<Image> {};

TEST_P(DeepFatImages, BringsBackWhatWasNotRewritten) {
  const Image& img = GetParam();
  const std::string path = fqtest::Fixture(img.name + ".img");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  const auto manifest = fqtest::ReadManifest(fqtest::Fixture(img.name + ".manifest"));
  ASSERT_FALSE(manifest.empty());

  fq::ScanError err;
  const fq::VolumeSource source(path);
  std::shared_ptr<fq::Engine> current = fq::OpenEngine(source, &err);
  if (current) {
    ASSERT_EQ(current->Load({}), fq::ScanError::kOk);
    ASSERT_EQ(current->Survey({}), fq::ScanError::kOk);
  }
  fq::DeepScanResult result;
  ASSERT_EQ(fq::RunDeepScan(source, current.get(), {}, &result), fq::ScanError::kOk);

  bool kind_found = false;
  for (const auto& f : result.volumes) kind_found = kind_found || f.kind == img.kind;
  if (!img.kind.empty()) {
    EXPECT_TRUE(kind_found) << "no " << img.kind << " volume found";
  }
  // What the user sees: the volume as it stands and what the deep scan found beside it.
  const std::shared_ptr<fq::Engine> view = fq::MakeDeepView(source, std::move(current), std::move(result));
  const std::vector<Found> all = Walk(*view);
  std::map<std::string, const Found*> by_path;
  std::multimap<std::string, const Found*> by_name;
  for (const Found& f : all) {
    by_path[f.path.rfind("@/", 0) == 0 ? f.path.substr(2) : f.path] = &f;
    by_name.emplace(f.entry.name, &f);
  }

  for (const auto& m : manifest) {
    if (m.dir) continue;
    SCOPED_TRACE(m.path);
    const std::string name = m.path.substr(m.path.rfind('/') == std::string::npos ? 0 : m.path.rfind('/') + 1);
    std::vector<const Found*> hits;
    if (auto it = by_path.find(m.path); it != by_path.end()) hits.push_back(it->second);
    if (hits.empty() && (m.has_tag("loose") || m.has_tag("path-lost") || m.has_tag("entry-lost"))) {
      for (auto [b, e] = by_name.equal_range(name); b != e; ++b) hits.push_back(b->second);
    }
    // Whatever shows for it with other bytes than it had must not say it is whole.
    bool same = false;
    for (const Found* f : hits) {
      fq::CopyStatus st;
      if (Sha(*view, f->entry, &st) == m.sha256 && st == fq::CopyStatus::kOk && f->entry.size == m.size) {
        same = true;
      } else {
        EXPECT_NE(f->entry.recoverability, fq::Recoverability::kIntact) << f->path;
      }
    }
    if (!m.intact || m.has_tag("entry-lost")) continue;  // nothing names it any more
    if (hits.empty()) {
      std::string seen;
      for (const Found& f : all)
        if (f.path.find(name) != std::string::npos || f.path.find(m.path.substr(0, m.path.find('/'))) != std::string::npos)
          seen += "\n  " + f.path;
      ADD_FAILURE() << "not found among:" << seen;
      continue;
    }
    EXPECT_TRUE(same) << "bytes differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Reformatted, DeepFatImages,
                         ::testing::Values(Image{"deepfat32-same", ""}, Image{"deepfat32-loose", ""}, Image{"deepfat32-other", "FAT32"},
                                           Image{"deepfat16-other", "FAT"}, Image{"deepexfat-other", "exFAT"}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// A FAT32 volume whose boot sector is zeroed opens by the copy at sector 6: the same kind, the
// same tree with the same verdicts as the volume before the damage, and a notice that says so.
TEST(Fat32BackupBoot, OpensByTheCopy) {
  const std::string good = fqtest::Fixture("deepfat32.img");
  const std::string damaged = fqtest::Fixture("deepfat32-noboot.img");
  if (!std::filesystem::exists(good) || !std::filesystem::exists(damaged)) GTEST_SKIP() << "no fixture";
  EXPECT_EQ(fq::ProbeVolume(fq::VolumeSource(damaged)).kind, "FAT32");
  EXPECT_EQ(fq::ProbeVolume(fq::VolumeSource(damaged)).label, fq::ProbeVolume(fq::VolumeSource(good)).label);
  std::vector<std::vector<std::string>> trees;
  for (const std::string& image : {good, damaged}) {
    fq::ScanError err;
    std::unique_ptr<fq::Engine> engine = fq::OpenEngine(fq::VolumeSource(image), &err);
    ASSERT_NE(engine, nullptr) << image;
    EXPECT_EQ(engine->Kind(), "FAT32");
    EXPECT_EQ(engine->UsedBackupBoot(), image == damaged);
    ASSERT_EQ(engine->Survey({}), fq::ScanError::kOk);
    std::vector<std::string> rows;
    for (const Found& f : Walk(*engine))
      rows.push_back(f.path + " " + std::to_string(f.entry.size) + " " + std::to_string(static_cast<int>(f.entry.recoverability)));
    trees.push_back(std::move(rows));

    fq::Navigator nav;
    ASSERT_EQ(nav.Begin(image), fq::ScanError::kOk);
    ASSERT_EQ(nav.Load({}), fq::ScanError::kOk);
    EXPECT_EQ(nav.Notices(), image == damaged ? std::vector<std::string>{fq::kBackupBootText} : std::vector<std::string>{});
  }
  EXPECT_GT(trees[0].size(), 60u);
  EXPECT_EQ(trees[0], trees[1]);
}

// A boot sector that is not FAT32 at all, or whose copy is damaged too, is no FAT32 volume.
TEST(Fat32BackupBoot, NoCopyNoVolume) {
  const std::string good = fqtest::Fixture("deepfat32.img");
  if (!std::filesystem::exists(good)) GTEST_SKIP() << "no fixture";
  std::vector<std::byte> bytes(std::size_t{1} << 20);
  {
    std::ifstream in(good, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string path = ::testing::TempDir() + "/noboot-nocopy.img";
  for (int damage = 0; damage < 2; ++damage) {
    std::vector<std::byte> img(std::size_t{40} << 20);
    std::copy(bytes.begin(), bytes.end(), img.begin());
    std::fill(img.begin(), img.begin() + 512, std::byte{0});
    if (damage == 0) img[6 * 512 + 0x0D] = std::byte{3};  // the copy's cluster size: no power of two
    else img[6 * 512 + 0x32] = std::byte{7};                // the copy names another sector as itself
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    fq::ScanError err = fq::ScanError::kOk;
    EXPECT_EQ(fq::OpenEngine(fq::VolumeSource(path), &err), nullptr) << damage;
    EXPECT_EQ(err, fq::ScanError::kUnknownFormat) << damage;
  }
  std::filesystem::remove(path);
}

// The volume as it stands, without a deep scan: a deleted folder whose first cluster a new file
// took leaves its later clusters loose; the orphan pass lists their entries in the orphan
// folder, and their files come back whole.
TEST(FatOrphanPass, ListsLooseEntries) {
  const std::string image = fqtest::Fixture("deepfat32-loose.img");
  if (!std::filesystem::exists(image)) GTEST_SKIP() << "no fixture";
  fq::ScanError err;
  std::unique_ptr<fq::Engine> engine = fq::OpenEngine(fq::VolumeSource(image), &err);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Survey({}), fq::ScanError::kOk);
  std::multimap<std::string, Found> orphans;
  for (Found& f : Walk(*engine))
    if (f.path.rfind("?/", 0) == 0) orphans.emplace(f.entry.name, std::move(f));
  std::size_t loose = 0;
  for (const auto& m : fqtest::ReadManifest(fqtest::Fixture("deepfat32-loose.manifest"))) {
    if (m.dir || !m.has_tag("loose") || m.has_tag("entry-lost") || !m.intact) continue;
    SCOPED_TRACE(m.path);
    ++loose;
    const auto [b, e] = orphans.equal_range(m.path.substr(m.path.rfind('/') + 1));
    ASSERT_NE(b, e) << "not in the orphan folder";
    fq::CopyStatus st;
    EXPECT_EQ(Sha(*engine, b->second.entry, &st), m.sha256);
    // Whole: its clusters are its own. (The fixture's files are random bytes under the names
    // of pictures and songs, which the check of a file's first bytes calls 内容不符.)
    const fq::Recoverability r = b->second.entry.recoverability;
    EXPECT_TRUE(r == fq::Recoverability::kIntact || r == fq::Recoverability::kContentMismatch) << int(r);
    EXPECT_TRUE(b->second.entry.deleted);
  }
  EXPECT_GT(loose, 0u) << "the fixture has no loose entries left";
}

// A FAT32 volume with its boot sector and the backup both zeroed: no engine recognises it, and
// the deep scan of the session finds it by its directories, with the whole tree under its
// folder and every file as it was.
TEST(DeepScanSession, FindsAVolumeNoEngineRecognises) {
  const std::string good = fqtest::Fixture("deepfat32.img");
  if (!std::filesystem::exists(good)) GTEST_SKIP() << "no fixture";
  const std::string path = ::testing::TempDir() + "/deep-noboot.img";
  std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zeros(512, 0);
    f.write(zeros.data(), 512);
    f.seekp(6 * 512);
    f.write(zeros.data(), 512);
  }
  fq::ScanError err = fq::ScanError::kOk;
  EXPECT_EQ(fq::OpenEngine(fq::VolumeSource(path), &err), nullptr);
  fq::ScanSession session;
  ASSERT_EQ(session.DeepScan(fq::VolumeSource(path), {}), fq::ScanError::kOk);
  const fq::Engine* view = session.navigator().engine();
  ASSERT_NE(view, nullptr);
  std::vector<fq::Entry> root;
  ASSERT_TRUE(view->List(view->Root(), &root));
  std::size_t volumes = 0;
  for (const fq::Entry& e : root)
    if (e.name_source == fq::NameSource::kFoundVolume) {
      ++volumes;
      EXPECT_EQ(e.name, "FAT32");
    }
  EXPECT_EQ(volumes, 1u);
  std::map<std::string, fq::Entry> by_path;
  for (Found& f : Walk(*view)) by_path[f.path] = f.entry;
  std::size_t checked = 0;
  for (const auto& m : fqtest::ReadManifest(fqtest::Fixture("deepfat32.manifest"))) {
    if (m.dir || !m.intact || m.has_tag("loose")) continue;
    SCOPED_TRACE(m.path);
    auto it = by_path.find("@/" + m.path);
    ASSERT_NE(it, by_path.end());
    fq::CopyStatus st;
    EXPECT_EQ(Sha(*view, it->second, &st), m.sha256);
    EXPECT_EQ(it->second.recoverability, fq::Recoverability::kIntact);
    ++checked;
  }
  EXPECT_GT(checked, 40u);
  std::filesystem::remove(path);
}

// ---- the directory-sector test, on hand-made sectors ----------------------------------------

fqtest::Entry32 Dated(fqtest::Entry32 e, std::uint16_t date = (45 << 9) | (3 << 5) | 14) {
  fqtest::Put16(&e[22], (10 << 11) | (30 << 5));  // 10:30:00
  fqtest::Put16(&e[24], date);
  return e;
}

struct Sector {
  std::array<std::byte, 512> bytes {};
  std::size_t used = 0;
  Sector& Add(const fqtest::Entry32& e) {
    std::copy(e.begin(), e.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
    used += 32;
    return *this;
  }
  Sector& AddName(const std::u16string& name, std::string_view name11, std::uint32_t cluster, std::uint32_t size) {
    for (const auto& piece : fqtest::LfnEntries(name, fqtest::Checksum(name11))) Add(piece);
    return Add(Dated(fqtest::ShortEntry(name11, 0x20, cluster, size)));
  }
};

TEST(FatDirSector, WhichSectorsAreDirectories) {
  struct Case {
    const char* what;
    Sector sector;
    bool dir;
    bool dots = false;
    std::uint32_t dot = 0, dotdot = 0;
  };
  Sector first;
  first.Add(fqtest::ShortEntry(".", 0x10, 9)).Add(fqtest::ShortEntry("..", 0x10, 0)).AddName(u"年度报告.docx", "____~1  DOC", 12, 48000);
  Sector further;
  further.AddName(u"假期照片第8张.jpg", "____~8  JPG", 40, 11888).Add(Dated(fqtest::ShortEntry("README  TXT", 0x20, 44, 100, true)));
  Sector empty_folder;  // "." and ".." alone
  empty_folder.Add(fqtest::ShortEntry(".", 0x10, 7)).Add(fqtest::ShortEntry("..", 0x10, 3));
  Sector dot_zero = first;
  fqtest::Put16(&dot_zero.bytes[26], 0);
  Sector tail_after_end = further;
  tail_after_end.bytes[500] = std::byte{0x41};
  // In `further`, slot 0 is the long-name piece, 1 and 2 the short entries.
  Sector bad_date = further;
  fqtest::Put16(&bad_date.bytes[2 * 32 + 24], (45 << 9) | (13 << 5) | 1);  // month 13
  Sector reserved_attr = further;
  reserved_attr.bytes[2 * 32 + 11] = std::byte{0x60};
  Sector lfn_cluster = further;
  lfn_cluster.bytes[26] = std::byte{1};  // a long-name piece's cluster word
  Sector dotdot_late;
  dotdot_late.AddName(u"说明.txt", "__~1    TXT", 5, 10).Add(fqtest::ShortEntry("..", 0x10, 0));
  Sector dot_alone;  // "." without ".."
  dot_alone.Add(fqtest::ShortEntry(".", 0x10, 9)).AddName(u"说明.txt", "__~1    TXT", 5, 10);
  Sector label_only;
  label_only.Add(fqtest::ShortEntry("OLDFAT32   ", 0x08));
  Sector text;  // 512 bytes of plain text
  for (std::size_t i = 0; i < 512; ++i) text.bytes[i] = std::byte("The quick brown fox. "[i % 21]);

  const Case cases[] = {
      {"a directory's first sector", first, true, true, 9, 0},
      {"a further sector: entries only, one deleted", further, true},
      {"an empty folder: \".\" and \"..\" alone", empty_folder, true, true, 7, 3},
      {"\".\" naming no data cluster", dot_zero, false},
      {"bytes after the end entry", tail_after_end, false},
      {"an impossible last-write date", bad_date, false},
      {"reserved attribute bits", reserved_attr, false},
      {"a long-name piece with a cluster", lfn_cluster, false},
      {"\"..\" after other entries", dotdot_late, false},
      {"\".\" without \"..\"", dot_alone, false},
      {"a label and nothing else", label_only, false},
      {"an empty sector", Sector{}, false},
      {"text", text, false},
  };
  for (const Case& c : cases) {
    fq::FatDirSector d;
    EXPECT_EQ(fq::LooksLikeFatDirSector(c.sector.bytes, &d), c.dir) << c.what;
    if (!c.dir) continue;
    EXPECT_EQ(d.has_dot, c.dots) << c.what;
    EXPECT_EQ(d.dot, c.dot) << c.what;
    EXPECT_EQ(d.dotdot, c.dotdot) << c.what;
  }
}

// ---- solving the geometry ---------------------------------------------------------------------

TEST(FatGeometrySolving, TheDataAreaMostDirectoriesAgreeOn) {
  auto dir = [](std::uint64_t at, std::uint32_t dot) { return fq::FatDirSector{at, dot, 0, true}; };
  struct Case {
    const char* what;
    std::vector<fq::FatDirSector> dirs;
    std::vector<fq::FatBootTrace> boots;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> want;  // data start, cluster size
  };
  fq::FatBootTrace boot;  // 4 KiB clusters, cluster 2 at 64 KiB from its start at 1 MiB
  boot.offset = 1 << 20;
  boot.geo.bytesPerSector = 512;
  boot.geo.sectorsPerCluster = 8;
  boot.geo.dataStart = 128;
  const Case cases[] = {
      {"two directories: one placement", {dir(0x10000 + 3 * 4096, 5), dir(0x10000 + 10 * 4096, 12)}, {}, {{0x10000, 4096}}},
      {"one directory alone says nothing", {dir(0x10000 + 3 * 4096, 5)}, {}, {}},
      {"one directory and a boot sector that agrees",
       {dir((1 << 20) + 0x10000 + 7 * 4096, 9)}, {boot}, {{(1 << 20) + 0x10000, 4096}}},
      {"two volumes, the bigger first",
       {dir(0x10000 + 1 * 512, 3), dir(0x10000 + 7 * 512, 9), dir(0x800000 + 0, 2), dir(0x800000 + 2 * 2048, 4),
        dir(0x800000 + 9 * 2048, 11)},
       {},
       {{0x800000, 2048}, {0x10000, 512}}},
      {"a \".\" that would put cluster 2 before the start", {dir(4096, 100), dir(8192, 101)}, {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = fq::SolveFatLayouts(c.dirs, c.boots);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> placements;
    for (const auto& l : got) placements.push_back({l.data_start, l.cluster_bytes});
    EXPECT_EQ(placements, c.want) << c.what;
  }
}

}  // namespace
