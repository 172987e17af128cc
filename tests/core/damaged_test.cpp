// The engines on the damaged images (build_damaged.sh): a file hidden behind the volume-label
// attribute, volumes cut short, an exFAT volume formatted again over its old files. What is
// there lists and comes back byte for byte; what cannot be true is not called intact.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "core/sha256.h"
#include "core/test_support.h"
#include "engine/engine.h"
#include "navigator/listing.h"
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

struct Seen {
  Entry entry;
  std::string sha;
  CopyStatus status = CopyStatus::kOk;
};

std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// Every entry below the root by its displayed path, files copied.
std::map<std::string, Seen> WalkAll(const Engine& engine) {
  std::map<std::string, Seen> out;
  engine.Enumerate(
      engine.Root(),
      [&](const DirVisit& v) {
        std::string base;
        for (std::size_t i = 1; i < v.path.size(); ++i) base = Join(base, DisplayName(*v.path[i]));
        for (const Entry& e : v.entries) {
          Seen s{e, "", CopyStatus::kOk};
          if (!e.directory) {
            HashSink sink;
            s.status = engine.Copy(e, sink, {}).status;
            s.sha = sink.sha.HexDigest();
          }
          out[Join(base, DisplayName(e))] = s;
        }
        return true;
      },
      {});
  return out;
}

std::unique_ptr<Engine> OpenImage(const std::string& name) {
  ScanError err = ScanError::kOk;
  auto engine = OpenEngine(VolumeSource(fqtest::Fixture(name + ".img")), &err);
  EXPECT_NE(engine, nullptr) << name << ": " << static_cast<int>(err);
  if (!engine) return nullptr;
  EXPECT_EQ(engine->Load({}), ScanError::kOk) << name;
  EXPECT_EQ(engine->Survey({}), ScanError::kOk) << name;
  return engine;
}

bool Have(const std::string& name) {
  return std::ifstream(fqtest::Fixture(name + ".manifest")).good();
}

// Every live file, and every deleted one the manifest calls intact, is listed and comes back
// byte for byte; the deleted ones are called intact.
class DamagedImages : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedImages, WhatTheImageHoldsListsAndComesBack) {
  const std::string name = GetParam();
  if (!Have(name)) GTEST_SKIP() << "no " << name << " fixture";
  auto engine = OpenImage(name);
  ASSERT_NE(engine, nullptr);
  const auto seen = WalkAll(*engine);
  int files = 0;
  for (const auto& row : fqtest::ReadManifest(fqtest::Fixture(name + ".manifest"))) {
    SCOPED_TRACE(row.path);
    auto it = seen.find(row.path);
    ASSERT_NE(it, seen.end()) << "not listed";
    EXPECT_EQ(it->second.entry.deleted, row.deleted);
    if (row.dir) continue;
    if (row.has_tag("past-end")) {
      // Its clusters are free, but some lie past the end of the image: nothing can tell.
      EXPECT_EQ(it->second.entry.recoverability, Recoverability::kUnknown);
      EXPECT_NE(it->second.status, CopyStatus::kOk);
      continue;
    }
    ++files;
    EXPECT_EQ(it->second.entry.size, row.size);
    if (row.deleted && !row.intact) continue;
    EXPECT_EQ(it->second.status, CopyStatus::kOk);
    EXPECT_EQ(it->second.sha, row.sha256);
    if (row.deleted) {
      EXPECT_EQ(it->second.entry.recoverability, Recoverability::kIntact);
    }
  }
  EXPECT_GT(files, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImages, ::testing::Values("hidden", "cut-fat", "cut-exfat", "cut-ntfs"));

// A volume cut short says by how much; a whole one says nothing.
TEST(DamagedCut, BytesPastTheEnd) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"cut-fat", 12u << 20}, {"cut-exfat", 24u << 20}, {"cut-ntfs", 32767u * 512 - 2640u * 4096}, {"hidden", 0}};
  for (const auto& [name, past] : cases) {
    if (!Have(name)) continue;
    ScanError err = ScanError::kOk;
    auto engine = OpenEngine(VolumeSource(fqtest::Fixture(std::string(name) + ".img")), &err);
    ASSERT_NE(engine, nullptr) << name;
    EXPECT_EQ(engine->BytesPastEnd(), past) << name;
  }
}

// The label itself stays the volume's label, not a file.
TEST(DamagedHidden, LabelEntryWithoutDataIsNoFile) {
  if (!Have("hidden")) GTEST_SKIP() << "no hidden fixture";
  auto engine = OpenImage("hidden");
  ASSERT_NE(engine, nullptr);
  const auto seen = WalkAll(*engine);
  EXPECT_EQ(seen.count("FQHIDE"), 0u);
  EXPECT_EQ(seen.size(), 3u);
}

// Formatted again with another cluster size: the old folder's files are found, but what
// their cluster numbers name now is zeros, which no file of theirs held.
TEST(DamagedReformat, OldFilesReadWithTheNewGeometryAreNotIntact) {
  if (!Have("reformat-exfat")) GTEST_SKIP() << "no reformat-exfat fixture";
  auto engine = OpenImage("reformat-exfat");
  ASSERT_NE(engine, nullptr);
  int found = 0;
  for (const auto& [path, s] : WalkAll(*engine)) {
    if (s.entry.directory) continue;
    ++found;
    EXPECT_TRUE(s.entry.orphan) << path;
    EXPECT_EQ(s.entry.recoverability, Recoverability::kContentMismatch) << path;
  }
  EXPECT_EQ(found, 4);
}

}  // namespace
