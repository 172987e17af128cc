// The NTFS engine on images made by mkntfs and libntfs-3g: every manifest entry is listed under
// its parent with its name, size and state (a hard-linked file under each of its names, a named
// stream as "file:stream" after its file), every intact file and stream comes back
// byte-identical, and each deleted file's recoverability agrees with what the builder measured.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/sha256.h"
#include "core/test_support.h"
#include "engine/content_check.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "ntfs/mft_model.h"
#include "util/text.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

struct Found {
  fq::ListedEntry entry;
  std::string dir;  // path of the directory it was listed in
};

class VectorSink : public fq::ByteSink {
 public:
  bool Write(std::span<const std::byte> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  std::vector<std::byte> bytes;
};

// Every entry below the directory shown, by path, walking with OpenDir and the go-up item.
void Walk(fq::Navigator& s, const std::string& base, std::multimap<std::string, Found>* out, int depth = 0) {
  ASSERT_LT(depth, 64);
  const fq::Listing listing = s.Current();
  auto join = [&](const std::string& n) { return base.empty() ? n : base + "/" + n; };
  for (const auto& f : listing.files) out->insert({join(f.name), {f, base}});
  for (std::size_t i = 0; i < listing.dirs.size(); ++i) {
    const auto& d = listing.dirs[i];
    if (d.go_up) continue;
    out->insert({join(d.name), {d, base}});
    ASSERT_TRUE(s.OpenDir(i));
    EXPECT_EQ(s.CurrentPath(), join(d.name));
    ASSERT_FALSE(s.Current().dirs.empty());
    ASSERT_TRUE(s.Current().dirs.front().go_up);
    Walk(s, join(d.name), out, depth + 1);
    ASSERT_TRUE(s.OpenDir(0));
    ASSERT_EQ(s.CurrentPath(), base);
  }
}

std::string TagValue(const ManifestEntry& m, const std::string& tag) {
  const std::string key = tag + "=";
  for (std::size_t at = 0; at < m.tags.size();) {
    std::size_t end = m.tags.find(',', at);
    if (end == std::string::npos) end = m.tags.size();
    if (m.tags.compare(at, key.size(), key) == 0) return m.tags.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return {};
}

std::string StreamOf(const ManifestEntry& m) { return TagValue(m, "stream"); }

// A manifest path as the listing shows it: file names trimmed, a stream after its file's name,
// and what lay below a folder whose record was taken by another file in the orphan folder.
std::string Shown(const ManifestEntry& m) {
  std::string path = m.path;
  const std::string orphanOf = TagValue(m, "orphan");
  if (!orphanOf.empty()) path = std::string(fq::kOrphanFolderName) + path.substr(orphanOf.size());
  // No name left on disk: named after its record, in the orphan folder.
  const std::string nameless = TagValue(m, "nameless");
  if (!nameless.empty()) path = std::string(fq::kOrphanFolderName) + "/" + fq::kNamelessFilePrefix + nameless;
  if (m.dir) return path;
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string stream = StreamOf(m);
  return dir + fq::TrimBlank(path.substr(slash == std::string::npos ? 0 : slash + 1) +
                             (stream.empty() ? "" : ":" + stream));
}

class NtfsEngineImages : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsEngineImages, ListsEveryEntryAndCopiesIntactFiles) {
  const std::string img = Fixture(std::string(GetParam()) + ".img");
  const std::string man = Fixture(std::string(GetParam()) + ".manifest");
  if (!std::filesystem::exists(img) || !std::filesystem::exists(man)) GTEST_SKIP() << "no " << img;
  fq::Navigator s;
  ASSERT_EQ(s.Begin(img), fq::ScanError::kOk);
  ASSERT_EQ(s.kind(), "NTFS");
  std::uint64_t lastDone = 0, lastTotal = 0;
  fq::ScanControl ctl;
  ctl.progress = [&](std::uint64_t d, std::uint64_t t) {
    EXPECT_GE(d, lastDone);
    lastDone = d;
    lastTotal = t;
  };
  ASSERT_EQ(s.Load(ctl), fq::ScanError::kOk);
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_GT(lastTotal, 0u);
  // The root: no go-up item, never the root's own entry.
  ASSERT_TRUE(s.Current().dirs.empty() || !s.Current().dirs.front().go_up);
  for (const auto& d : s.Current().dirs) EXPECT_NE(d.name, "\\");

  std::multimap<std::string, Found> all;
  Walk(s, "", &all);

  const auto manifest = ReadManifest(man);
  ASSERT_FALSE(manifest.empty());
  std::size_t copied = 0, residentCopied = 0, streams = 0, links = 0, overwritten = 0, partlyInitialized = 0;
  for (const auto& m : manifest) {
    const std::string path = Shown(m);
    auto [lo, hi] = all.equal_range(path);
    const Found* hit = nullptr;
    for (auto it = lo; it != hi; ++it) {
      const auto& e = it->second.entry;
      if (e.directory == m.dir && e.deleted == m.deleted && (m.dir || e.size == m.size)) hit = &it->second;
    }
    ASSERT_NE(hit, nullptr) << path << (m.deleted ? " (deleted)" : "") << " size " << m.size;
    EXPECT_FALSE(hit->entry.created.empty()) << path;
    EXPECT_FALSE(hit->entry.modified.empty()) << path;
    EXPECT_FALSE(hit->entry.accessed.empty()) << path;
    std::int64_t mtime = 0;
    EXPECT_TRUE(fq::EntryModifiedUnix(hit->entry.entry, &mtime)) << path;
    EXPECT_EQ(hit->entry.created.size(), std::string("2024年03月05日 14:07:09").size()) << hit->entry.created;
    EXPECT_EQ(hit->entry.entry.stream, StreamOf(m)) << path;
    EXPECT_EQ(hit->entry.entry.orphan, !TagValue(m, "orphan").empty() || !TagValue(m, "nameless").empty()) << path;
    // Recoverability: files in use and directories have none; a deleted file the builder found
    // untouched has none of its clusters allocated again (judged with its bytes below), one it
    // overwrote some or all.
    const auto r = hit->entry.entry.recoverability;
    if (m.dir || !m.deleted) {
      EXPECT_EQ(r, fq::Recoverability::kNone) << path;
    } else if (m.intact) {
      EXPECT_TRUE(r == fq::Recoverability::kIntact || r == fq::Recoverability::kContentMismatch) << path;
    } else {
      EXPECT_TRUE(r == fq::Recoverability::kPartial || r == fq::Recoverability::kOverwritten) << path;
      ++overwritten;
    }
    if (m.dir || !m.intact) continue;

    // Copy it through the engine.
    VectorSink sink;
    std::uint64_t progressed = 0;
    fq::CopyControl cc;
    cc.progress = [&](std::uint64_t d, std::uint64_t) { progressed = d; };
    fq::CopyOutcome out = s.engine()->Copy(hit->entry.entry, sink, cc);
    EXPECT_EQ(out.status, fq::CopyStatus::kOk) << path;
    EXPECT_EQ(out.written, m.size) << path;
    EXPECT_EQ(progressed, m.size) << path;
    EXPECT_EQ(Sha256Hex(sink.bytes), m.sha256) << path << " tags " << m.tags;
    // Whole, unless its own bytes contradict its name (the builder fills .jpg and .doc files
    // with random bytes; a named stream is not judged by its file's name).
    if (m.deleted && hit->entry.entry.stream.empty() && !hit->entry.entry.directory) {
      const std::span<const std::byte> head(sink.bytes.data(), std::min<std::size_t>(sink.bytes.size(), fq::kContentHeadBytes));
      EXPECT_EQ(r, fq::ContentContradictsName(hit->entry.entry.name, head) ? fq::Recoverability::kContentMismatch
                                                                            : fq::Recoverability::kIntact)
          << path;
    }
    ++copied;
    if (m.has_tag("resident")) ++residentCopied;  // read again from its record on the volume
    if (m.has_tag("stream")) ++streams;
    if (m.has_tag("hardlink-of")) ++links;
    if (m.has_tag("initialized")) ++partlyInitialized;
  }
  EXPECT_GT(copied, 0u);
  EXPECT_GT(residentCopied, 0u);
  EXPECT_GT(streams, 0u);
  EXPECT_GT(links, 0u);
  if (std::string(GetParam()) == "ntfs_cases") {
    // The orphans (a deleted folder's entries, its record now a file's) are in the orphan
    // folder, and the file grown past its initialized size was copied with zeros there.
    EXPECT_GT(partlyInitialized, 0u);
    EXPECT_TRUE(all.count(std::string(fq::kOrphanFolderName) + "/inner/b.bin"));
  } else {
    EXPECT_GT(overwritten, 0u);
  }
  // A stream row comes right after its file's.
  fq::Navigator again;
  ASSERT_EQ(again.Begin(img), fq::ScanError::kOk);
  ASSERT_EQ(again.Load(fq::ScanControl{}), fq::ScanError::kOk);
  for (const auto& [path, found] : all) {
    if (found.entry.entry.stream.empty()) continue;
    std::vector<fq::Entry> rows;
    fq::Entry dir = found.entry.entry;
    dir.ref = found.entry.entry.parent;
    dir.directory = true;
    ASSERT_TRUE(again.engine()->List(dir, &rows));
    std::size_t at = 0;
    while (at < rows.size() && rows[at].ref.slot != found.entry.entry.ref.slot) ++at;
    ASSERT_LT(at, rows.size()) << path;
    ASSERT_GT(at, 0u) << path;
    EXPECT_EQ(rows[at - 1].ref.id, rows[at].ref.id) << path;
  }
  // The streams mkntfs gives the file system's own files are not listed; the files are.
  for (const char* name : {"$BadClus", "$UpCase"}) {
    EXPECT_EQ(all.count(name), 1u) << name;
    for (const auto& [path, found] : all)
      EXPECT_FALSE(path.starts_with(std::string(name) + ":")) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsEngineImages, ::testing::Values("ntfs", "ntfs512", "ntfs4k", "ntfs_cases"));

}  // namespace

namespace {

// A volume is what its boot sector says, whatever other signature lies further in: the NTFS
// fixture keeps an ext2 superblock magic (the system's probe calls it ambivalent), and a FAT32
// copy given the same magic in its reserved sectors opens as FAT32. Both list their root.
TEST(EngineByBootSector, StaleSignatureElsewhereDoesNotHideTheVolume) {
  const std::string ntfs = Fixture("ntfs_cases.img");
  const std::string fat32 = Fixture("fat32.img");
  if (!std::filesystem::exists(ntfs) || !std::filesystem::exists(fat32)) GTEST_SKIP() << "no fixtures";
  const std::string patched = ::testing::TempDir() + "fq_fat32_stale_ext2.img";
  std::filesystem::copy_file(fat32, patched, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream f(patched, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1080);
    f.write("\x53\xEF", 2);
  }
  struct Case {
    std::string path;
    const char* kind;
  };
  for (const Case& c : {Case{ntfs, "NTFS"}, Case{patched, "FAT32"}}) {
    SCOPED_TRACE(c.path);
    fq::ScanError err = fq::ScanError::kOk;
    std::string kind;
    auto engine = fq::OpenEngine(fq::VolumeSource{c.path}, &err, &kind);
    ASSERT_NE(engine, nullptr) << static_cast<int>(err);
    EXPECT_EQ(kind, c.kind);
    ASSERT_EQ(engine->Load(fq::ScanControl{}), fq::ScanError::kOk);
    std::vector<fq::Entry> root;
    EXPECT_TRUE(engine->List(engine->Root(), &root));
    EXPECT_FALSE(root.empty());
  }
  std::filesystem::remove(patched);
}

}  // namespace
