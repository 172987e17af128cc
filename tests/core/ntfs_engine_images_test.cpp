// The NTFS engine on images made by mkntfs and libntfs-3g: every manifest entry is listed under
// its parent with its name, size and state, and every intact file comes back byte-identical.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "core/sha256.h"
#include "core/test_support.h"
#include "navigator/navigator.h"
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

// A manifest path as the listing shows it: file names trimmed.
std::string Shown(const ManifestEntry& m) {
  if (m.dir) return m.path;
  auto slash = m.path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : m.path.substr(0, slash + 1);
  return dir + fq::TrimBlank(m.path.substr(slash == std::string::npos ? 0 : slash + 1));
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
  std::size_t copied = 0, residentCopied = 0;
  for (const auto& m : manifest) {
    if (m.has_tag("stream")) continue;  // named streams are not listed
    const std::string path = Shown(m);
    auto [lo, hi] = all.equal_range(path);
    if (m.has_tag("hardlink-of")) {
      // A second name: the entry shows once, under its first name.
      EXPECT_EQ(lo, hi) << path << " listed under its second name";
      continue;
    }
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
    ++copied;
    if (m.has_tag("resident")) ++residentCopied;  // read again from its record on the volume
  }
  EXPECT_GT(copied, 0u);
  EXPECT_GT(residentCopied, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsEngineImages, ::testing::Values("ntfs", "ntfs512", "ntfs4k"));

}  // namespace
