// The FAT engine on the images mkfs.fat and mtools made: every manifest entry is listed, and
// every file whose bytes are still on the volume comes back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/sha256.h"
#include "core/test_support.h"
#include "fat/fat_browser.h"
#include "fat/fat_table.h"
#include "fat/fat_copy.h"
#include "recovery/session.h"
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

// Walks the whole volume through the browser, deleted directories included, copying every
// file while its directory is shown.
void Walk(FatBrowser& b, const std::string& base, std::vector<Seen>& out, int depth = 0) {
  ASSERT_LT(depth, 16);
  const Listing listing = b.Current();
  if (!base.empty()) {
    ASSERT_FALSE(listing.dirs.empty());
    EXPECT_TRUE(listing.dirs.front().go_up) << base;
  }
  EXPECT_EQ(b.CurrentPath(), base);
  for (const auto& f : listing.files) {
    HashSink sink;
    CopyOutcome r = b.CopyData(f, sink, {});
    out.push_back({Join(base, f.name), f, sink.sha.HexDigest(), r.status, r.written, b.Items().at(f.record)});
  }
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const ListedEntry& d = listing.dirs[i];
    if (d.go_up) continue;
    out.push_back({Join(base, d.name), d, "", CopyStatus::kOk, 0, b.Items().at(d.record)});
    ASSERT_TRUE(b.OpenDir(i)) << Join(base, d.name);
    Walk(b, Join(base, d.name), out, depth + 1);
    ASSERT_TRUE(b.OpenDir(0)) << "back up from " << Join(base, d.name);
    ASSERT_EQ(b.CurrentPath(), base);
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
    part = TrimWhite(part);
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
    ASSERT_EQ(session_.Begin(image_), ScanError::kOk);
    ASSERT_EQ(session_.kind(), std::string(GetParam()) == "fat32" ? "FAT32" : "FAT");
    ASSERT_EQ(session_.Load({}), ScanError::kOk);
    browser_ = dynamic_cast<FatBrowser*>(session_.browser());
    ASSERT_NE(browser_, nullptr);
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
  VolumeSession session_;
  FatBrowser* browser_ = nullptr;
};

TEST_P(FatFixture, ListsEveryManifestEntryAndCopiesWhatIsIntact) {
  std::vector<Seen> seen;
  Walk(*browser_, "", seen);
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
  std::vector<Seen> seen;
  Walk(*browser_, "", seen);
  auto layouts = Layouts(fqtest::Fixture(std::string(GetParam()) + ".manifest"));
  auto vol = OpenVolume(image_);
  ASSERT_TRUE(vol);
  FatTable table(*vol, browser_->geometry());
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
  std::vector<Seen> seen;
  Walk(*browser_, "", seen);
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
  EXPECT_NE(e.modified_unix, ListedEntry::kNoTime);
}

TEST_P(FatFixture, PathStackAndGoingUp) {
  const Listing root = browser_->Current();
  EXPECT_EQ(browser_->PathStack().back(), 0u);
  EXPECT_EQ(browser_->CurrentPath(), "");
  for (const auto& d : root.dirs) EXPECT_FALSE(d.go_up);
  ASSERT_TRUE(session_.OpenPath("Docs/Sub"));
  EXPECT_EQ(browser_->CurrentPath(), "Docs/Sub");
  const auto& items = browser_->Items();
  const std::uint32_t sub = browser_->PathStack().back();
  EXPECT_GE(sub, 2u);
  // The go-up item is the directory's own ".." entry, first in the tree.
  const ListedEntry& up = browser_->Current().dirs.front();
  ASSERT_TRUE(up.go_up);
  EXPECT_EQ(up.name, "返回上级目录");
  ASSERT_LT(up.record, items.size());
  EXPECT_EQ(TrimWhite(items[up.record].shortName), "..");
  ASSERT_TRUE(browser_->OpenDir(0));
  EXPECT_EQ(browser_->CurrentPath(), "Docs");
  ASSERT_TRUE(browser_->OpenDir(0));
  EXPECT_EQ(browser_->CurrentPath(), "");
  EXPECT_EQ(browser_->PathStack().back(), 0u);
  // The root reads the same after going up as at the scan: same entries, same order.
  const Listing again = browser_->Current();
  ASSERT_EQ(again.dirs.size(), root.dirs.size());
  ASSERT_EQ(again.files.size(), root.files.size());
  for (std::size_t i = 0; i < root.dirs.size(); ++i) EXPECT_EQ(again.dirs[i].name, root.dirs[i].name);
  for (std::size_t i = 0; i < root.files.size(); ++i) EXPECT_EQ(again.files[i].name, root.files[i].name);
  EXPECT_FALSE(browser_->OpenDir(again.dirs.size()));  // no such item
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixture, ::testing::Values("fat12", "fat16", "fat32"));

}  // namespace
