// The FAT engine on the images mkfs.fat and mtools made: every manifest entry is listed, and
// every file whose bytes are still on the volume comes back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <array>
#include <map>
#include <set>

#include "core/sha256.h"
#include "core/test_support.h"
#include "fat/dir_loader.h"
#include "fat/fat_boot.h"
#include "fat/fat_copy.h"
#include "fat/fat_table.h"
#include "navigator/navigator.h"
#include "volume/volume.h"

using namespace fernquill;

namespace {

class HashSink : public ByteSink {
 public:
  bool Write(std::span<const std::byte> data) override {
    sha.Update(data);
    bytes += data.size();
    return true;
  }
  fqtest::Sha256 sha;
  std::uint64_t bytes = 0;
};

struct Seen {
  std::string path;
  ListedEntry entry;
  std::string sha;  // files only
  CopyStatus status = CopyStatus::kOk;
  std::uint64_t written = 0;
  _tagFat12Item item;
};

std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// Walks the whole volume through the navigator, deleted directories included, copying every
// file while its directory is shown, and pairing each row with the record it was made from.
void Walk(Navigator& nav, FatTable& table, const std::string& base, std::vector<Seen>& out, int depth = 0) {
  ASSERT_LT(depth, 16);
  const Listing listing = nav.Current();
  if (!base.empty()) {
    ASSERT_FALSE(listing.dirs.empty());
    EXPECT_TRUE(listing.dirs.front().go_up) << base;
  }
  EXPECT_EQ(nav.CurrentPath(), base);
  const Entry& dir = *nav.CurrentDir();
  std::vector<_tagFat12Item> items;
  ASSERT_TRUE(LoadFatDirectory(table, static_cast<std::uint32_t>(dir.ref.id), dir.deleted, {&items}));
  std::vector<const _tagFat12Item*> dir_items, file_items;
  for (const auto& it : items) (it.isDirectory ? dir_items : file_items).push_back(&it);
  ASSERT_EQ(file_items.size(), listing.files.size()) << base;
  ASSERT_EQ(dir_items.size() + (base.empty() ? 0 : 1), listing.dirs.size()) << base;
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    const ListedEntry& f = listing.files[i];
    EXPECT_EQ(f.name, file_items[i]->DisplayName());
    HashSink sink;
    CopyOutcome r = nav.engine()->Copy(f.entry, sink, {});
    out.push_back({Join(base, f.name), f, sink.sha.HexDigest(), r.status, r.written, *file_items[i]});
  }
  const std::size_t first = base.empty() ? 0 : 1;
  for (std::size_t i = first; i < listing.dirs.size(); ++i) {
    const ListedEntry& d = listing.dirs[i];
    ASSERT_FALSE(d.go_up);
    out.push_back({Join(base, d.name), d, "", CopyStatus::kOk, 0, *dir_items[i - first]});
    ASSERT_TRUE(nav.OpenDir(i)) << Join(base, d.name);
    Walk(nav, table, Join(base, d.name), out, depth + 1);
    ASSERT_TRUE(nav.OpenDir(0)) << "back up from " << Join(base, d.name);
    ASSERT_EQ(nav.CurrentPath(), base);
  }
}

// The name a manifest path is listed under: names are shown trimmed, and a deleted entry
// without a long name has lost the first character of its 8.3 name.
std::string Displayed(const fqtest::ManifestEntry& m) {
  std::string out;
  std::size_t start = 0;
  while (start <= m.path.size()) {
    std::size_t slash = m.path.find('/', start);
    std::string part = m.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    part = TrimBlank(part);
    bool plain83 = !part.empty() && part.size() <= 12;
    for (char c : part)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) plain83 = false;
    if (last && m.deleted && plain83) part = "_" + part.substr(1);
    out = Join(out, part);
    if (last) break;
    start = slash + 1;
  }
  return out;
}

class FatFixture : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    image_ = fqtest::Fixture(std::string(GetParam()) + ".img");
    if (!std::filesystem::exists(image_)) GTEST_SKIP() << "no fixture " << image_;
    manifest_ = fqtest::ReadManifest(fqtest::Fixture(std::string(GetParam()) + ".manifest"));
    ASSERT_FALSE(manifest_.empty());
    ASSERT_EQ(nav_.Begin(image_), ScanError::kOk);
    ASSERT_EQ(nav_.kind(), std::string(GetParam()) == "fat32" ? "FAT32" : "FAT");
    ASSERT_EQ(nav_.Load({}), ScanError::kOk);
    vol_ = OpenVolume(image_);
    ASSERT_TRUE(vol_);
    std::array<std::byte, 512> boot {};
    ASSERT_TRUE(ReadBootSector(*vol_, boot.data(), 512));
    if (nav_.kind() == "FAT32") {
      _tagFat32Boot b;
      ASSERT_TRUE(ParseFat32Boot(boot, &b));
      ASSERT_TRUE(Fat32Geometry(b, vol_->Size(), &geo_));
    } else {
      _tagFat12Boot b;
      ASSERT_TRUE(ParseFat12Boot(boot, &b));
      ASSERT_TRUE(Fat12Geometry(b, vol_->Size(), &geo_));
    }
    table_ = std::make_unique<FatTable>(*vol_, geo_);
  }

  std::vector<Seen> WalkAll() {
    std::vector<Seen> seen;
    Walk(nav_, *table_, "", seen);
    return seen;
  }

  const Seen* Find(const std::vector<Seen>& seen, const std::string& path, bool deleted, std::uint64_t size,
                   bool dir) {
    for (const auto& s : seen)
      if (s.path == path && s.entry.deleted == deleted && s.entry.directory == dir && (dir || s.entry.size == size))
        return &s;
    return nullptr;
  }

  std::string image_;
  std::vector<fqtest::ManifestEntry> manifest_;
  Navigator nav_;
  std::unique_ptr<Volume> vol_;
  FatGeometry geo_;
  std::unique_ptr<FatTable> table_;
};

TEST_P(FatFixture, ListsEveryManifestEntryAndCopiesWhatIsIntact) {
  const std::vector<Seen> seen = WalkAll();
  int copied = 0, fragmented = 0, holes = 0, deleted_dirs = 0, deleted_copied = 0;
  for (const auto& m : manifest_) {
    SCOPED_TRACE(m.path);
    const Seen* s = Find(seen, Displayed(m), m.deleted, m.size, m.dir);
    ASSERT_NE(s, nullptr) << "not listed: " << Displayed(m) << (m.deleted ? " (deleted)" : "");
    if (m.dir) {
      deleted_dirs += m.deleted;
      continue;
    }
    if (m.deleted && !m.intact) continue;
    EXPECT_EQ(s->status, CopyStatus::kOk);
    EXPECT_EQ(s->written, m.size);
    EXPECT_EQ(s->sha, m.sha256);
    ++copied;
    deleted_copied += m.deleted;
    fragmented += m.has_tag("fragmented");
    holes += m.has_tag("holes");
  }
  // The cases the images exist for are really there.
  EXPECT_GE(deleted_dirs, 2);
  EXPECT_GE(deleted_copied, 8);
  EXPECT_EQ(fragmented, 1);
  EXPECT_EQ(holes, 1);
  EXPECT_GT(copied, 25);
}

// The cluster runs the builder recorded with mshowfat before deleting: "# layout ::/P <a-b> <c>".
std::map<std::string, std::vector<ClusterRun>> Layouts(const std::string& manifest) {
  std::map<std::string, std::vector<ClusterRun>> out;
  std::ifstream in(manifest);
  std::string line;
  const std::string tag = "# layout ::/";
  while (std::getline(in, line)) {
    if (line.rfind(tag, 0) != 0) continue;
    std::size_t lt = line.find(" <");
    std::string path = line.substr(tag.size(), lt - tag.size());
    std::vector<ClusterRun> runs;
    for (std::size_t p = lt; (p = line.find('<', p)) != std::string::npos; ++p) {
      unsigned a = 0, b = 0;
      if (std::sscanf(line.c_str() + p, "<%u-%u>", &a, &b) != 2) {
        std::sscanf(line.c_str() + p, "<%u>", &a);
        b = a;
      }
      runs.push_back({a, b - a + 1});
    }
    out[path] = runs;
  }
  return out;
}

TEST_P(FatFixture, FragmentedAndHoleFilesAreReadFromTheirOwnClusters) {
  // The live fragmented file along its chain, the deleted one over the free clusters: both
  // must give exactly the runs the file system wrote, or the copies above passed by luck.
  const std::vector<Seen> seen = WalkAll();
  auto layouts = Layouts(fqtest::Fixture(std::string(GetParam()) + ".manifest"));
  FatTable table(*vol_, geo_);
  for (const char* path : {"Frag/Fragmented.bin", "Holes/Written into the holes between.bin"}) {
    SCOPED_TRACE(path);
    const Seen* s = nullptr;
    for (const auto& x : seen)
      if (x.path == path) s = &x;
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(layouts.count(path));
    const auto& want = layouts[path];
    EXPECT_GE(want.size(), 2u);
    FatCopyPlan plan = PlanFatCopy(table, s->item);
    EXPECT_EQ(plan.shortfall, CopyStatus::kOk);
    ASSERT_EQ(plan.runs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(plan.runs[i].first, want[i].first);
      EXPECT_EQ(plan.runs[i].count, want[i].count);
    }
  }
}

TEST_P(FatFixture, RecordsKeepTheShortNamesAndAttributes) {
  const std::vector<Seen> seen = WalkAll();
  std::map<std::string, const Seen*> by;
  for (const auto& s : seen) by.emplace(s.path + (s.entry.deleted ? "#d" : ""), &s);
  ASSERT_TRUE(by.count("Docs"));
  EXPECT_EQ(by["Docs"]->item.shortName, "DOCS    ");  // a directory keeps its padding
  EXPECT_EQ(by["Docs"]->entry.name, "Docs");
  ASSERT_TRUE(by.count("README.TXT"));
  EXPECT_FALSE(by["README.TXT"]->item.hasLongName);
  // The alias Chinese Windows writes, decoded from code page 936.
  ASSERT_TRUE(by.count("Docs/报告.txt"));
  EXPECT_EQ(by["Docs/报告.txt"]->item.shortName, "报告.TXT");
  // Files whatever their attribute bits.
  ASSERT_TRUE(by.count("Docs/Hidden File.txt"));
  EXPECT_EQ(by["Docs/Hidden File.txt"]->item.attribute & 0x07, 0x07);
  ASSERT_TRUE(by.count("Docs/No Archive Bit.txt"));
  EXPECT_EQ(by["Docs/No Archive Bit.txt"]->item.attribute & 0x20, 0);
  // A deleted 8.3-only name has lost its first character.
  ASSERT_TRUE(by.count("Trash/_ELETED.TXT#d"));
  // Deleted long names come back, the Windows-made Chinese alias and the emoji one included.
  for (const char* p : {"Docs/中文文档.txt#d", "Docs/已删除的文件.txt#d", "Emoji/😀gone.txt#d", "Dup/Same Name.txt#d"}) {
    ASSERT_TRUE(by.count(p)) << p;
    EXPECT_TRUE(by[p]->item.hasLongName) << p;
  }
  // The trailing blanks stay in the record; the listing trims them.
  ASSERT_TRUE(by.count("Docs/trail name"));
  EXPECT_EQ(by["Docs/trail name"]->item.longName, "trail name  ");
  // Times: the creation text carries the seconds, the access text the date only.
  const ListedEntry& e = by["README.TXT"]->entry;
  EXPECT_EQ(e.created.size(), std::string("2024年03月05日 14:07:09").size());
  EXPECT_EQ(e.accessed.size(), std::string("2024年03月05日").size());
  std::int64_t mtime = 0;
  EXPECT_TRUE(EntryModifiedUnix(e.entry, &mtime));
}

TEST_P(FatFixture, PathStackAndGoingUp) {
  const Listing root = nav_.Current();
  EXPECT_EQ(nav_.PathStack().back(), 0u);
  EXPECT_EQ(nav_.CurrentPath(), "");
  for (const auto& d : root.dirs) EXPECT_FALSE(d.go_up);
  // The records of the directory shown, in the array of the volume's kind.
  const auto& items = nav_.kind() == "FAT32" ? nav_.m_arrFat32Items : nav_.m_arrFat12Items;
  const auto& other = nav_.kind() == "FAT32" ? nav_.m_arrFat12Items : nav_.m_arrFat32Items;
  EXPECT_EQ(items.size(), root.dirs.size() + root.files.size());
  EXPECT_TRUE(other.empty());
  ASSERT_TRUE(nav_.OpenPath("Docs/Sub"));
  EXPECT_EQ(nav_.CurrentPath(), "Docs/Sub");
  ASSERT_EQ(nav_.PathStack().size(), 3u);
  EXPECT_GE(nav_.PathStack().back(), 2u);
  EXPECT_EQ(nav_.PathStack().back(), nav_.CurrentDir()->ref.id);
  // The go-up item comes first; the directory's own "." and ".." are no entries of it.
  const ListedEntry& up = nav_.Current().dirs.front();
  ASSERT_TRUE(up.go_up);
  EXPECT_EQ(up.name, "返回上级目录");
  for (const auto& d : nav_.Current().dirs) EXPECT_TRUE(d.go_up || (d.name != "." && d.name != "..")) << d.name;
  ASSERT_TRUE(nav_.OpenDir(0));
  EXPECT_EQ(nav_.CurrentPath(), "Docs");
  ASSERT_TRUE(nav_.OpenDir(0));
  EXPECT_EQ(nav_.CurrentPath(), "");
  EXPECT_EQ(nav_.PathStack().back(), 0u);
  // The root reads the same after going up as at the scan: same entries, same order.
  const Listing again = nav_.Current();
  ASSERT_EQ(again.dirs.size(), root.dirs.size());
  ASSERT_EQ(again.files.size(), root.files.size());
  for (std::size_t i = 0; i < root.dirs.size(); ++i) EXPECT_EQ(again.dirs[i].name, root.dirs[i].name);
  for (std::size_t i = 0; i < root.files.size(); ++i) EXPECT_EQ(again.files[i].name, root.files[i].name);
  EXPECT_FALSE(nav_.OpenDir(again.dirs.size()));  // no such item
}

// The walk over the whole tree gives every entry the navigator reaches, each once, with its
// parent's reference, and stops where the visitor says.
TEST_P(FatFixture, EnumerationReachesWhatNavigationReaches) {
  const std::vector<Seen> seen = WalkAll();
  std::multiset<std::string> walked, enumerated;
  for (const auto& s : seen) walked.insert(s.path + (s.entry.deleted ? "#d" : ""));
  std::size_t dirs = 0;
  nav_.engine()->Enumerate(nav_.engine()->Root(), [&](const DirVisit& v) {
    std::string base;
    for (std::size_t i = 1; i < v.path.size(); ++i) base += (base.empty() ? "" : "/") + DisplayName(*v.path[i]);
    EXPECT_TRUE(v.read_ok) << base;
    for (const Entry& e : v.entries) {
      EXPECT_EQ(e.parent.id, v.dir.ref.id);
      enumerated.insert(Join(base, DisplayName(e)) + (e.deleted ? "#d" : ""));
    }
    ++dirs;
    return true;
  }, {});
  EXPECT_EQ(enumerated, walked);
  // Leaving files in use out (undecoded) leaves exactly those out, every name intact.
  std::multiset<std::string> deleted_only, want;
  for (const auto& s : seen)
    if (s.entry.deleted || s.entry.directory) want.insert(s.path + (s.entry.deleted ? "#d" : ""));
  ListOptions opt;
  opt.deleted_files_only = true;
  nav_.engine()->Enumerate(nav_.engine()->Root(), [&](const DirVisit& v) {
    std::string base;
    for (std::size_t i = 1; i < v.path.size(); ++i) base += (base.empty() ? "" : "/") + DisplayName(*v.path[i]);
    for (const Entry& e : v.entries) deleted_only.insert(Join(base, DisplayName(e)) + (e.deleted ? "#d" : ""));
    return true;
  }, {}, opt);
  EXPECT_EQ(deleted_only, want);
  std::size_t visits = 0;
  nav_.engine()->Enumerate(nav_.engine()->Root(), [&](const DirVisit&) { return ++visits < 2; }, {});
  EXPECT_EQ(visits, 2u);
  EXPECT_GT(dirs, 2u);
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixture, ::testing::Values("fat12", "fat16", "fat32"));

}  // namespace
