// The NTFS fixture images exist, are the volumes their names promise, and their manifests are
// well formed and still hold the cases the engine tests rely on. The images' contents are
// checked against The Sleuth Kit by tests/fixtures/verify_ntfs.sh, by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// One row per image. The name is the base of both the .img and the .manifest file and also ends
// the test's name, so it must be unique and hold only letters, digits and underscores. The sizes
// are in bytes.
struct ImageCase {
  const char* name;
  unsigned sector_size;
  unsigned cluster_size;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

const ImageCase kImages[] = {
    {"ntfs", 512, 4096},
    {"ntfs512", 512, 512},
    {"ntfs4k", 4096, 4096},
    {"ntfs_cases", 512, 4096},
};

// Empty fields between two tabs are kept, but a tab at the very end adds no empty field, and an
// empty line gives no fields at all.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  std::string part;
  std::stringstream ss(line);
  while (std::getline(ss, part, '\t')) f.push_back(part);
  return f;
}

// Upper-case digits are refused, so two hashes can be compared as plain strings.
bool IsSha256(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A plain tag must match whole. For tags that carry a value, rfind with position 0 can match only
// at the start, so it tests the prefix; whatever follows the equals sign is accepted here, even
// nothing.
bool IsKnownTag(const std::string& t) {
  static const std::set<std::string> plain = {"resident", "fragmented",     "sparse",
                                              "compressed", "holes",        "trailing-space",
                                              "unicode",    "index-allocation",
                                              "attribute-list"};
  return plain.count(t) || t.rfind("hardlink-of=", 0) == 0 || t.rfind("stream=", 0) == 0 || t.rfind("nameless=", 0) == 0 ||
         t.rfind("dos-name=", 0) == 0 || t.rfind("orphan=", 0) == 0 || t.rfind("initialized=", 0) == 0;
}

// "a/b/c" gives "a/b"; a name without a slash gives the empty string, which the manifest test
// takes as the root.
std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// build_all.sh marks a fixture set built without the NTFS builder in its stamp.
bool NtfsBuilderWasThere() {
  // If the stamp can't be opened, getline leaves the string empty and the function returns true,
  // so a lost stamp makes missing images fail instead of skip.
  std::ifstream in(fqtest::Fixture(".stamp-ntfs"));
  std::string stamp;
  std::getline(in, stamp);
  return stamp.find("no-ntfs-builder") == std::string::npos;
}

class NtfsFixture : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    img_ = fqtest::Fixture(std::string(GetParam().name) + ".img");
    manifest_ = fqtest::Fixture(std::string(GetParam().name) + ".manifest");
    // Skipping needs both signs: no image, and a stamp that explains why. A skip in SetUp keeps
    // the test body from running; an image missing although the builder was there goes on and
    // fails in the body.
    if (!fs::exists(img_) && !NtfsBuilderWasThere())
      GTEST_SKIP() << "NTFS fixtures not built (no ntfs_builder)";
  }
  std::string img_, manifest_;
};

TEST_P(NtfsFixture, ImageIsTheNtfsVolumeItsNameSays) {
  ASSERT_TRUE(fs::exists(img_)) << img_;
  ASSERT_GT(fs::file_size(img_), 1u << 20);
  std::ifstream in(img_, std::ios::binary);
  // 512 bytes are enough for the image with 4096-byte sectors too, as the last field checked is
  // byte 13.
  std::array<unsigned char, 512> boot{};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(boot.data()), boot.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[3]), 8), "NTFS    ");
  // The field is little-endian: bytes 00 02 give 512 and 00 10 give 4096. The shift binds tighter
  // than the bitwise or.
  unsigned bytes_per_sector = boot[11] | boot[12] << 8;
  EXPECT_EQ(bytes_per_sector, GetParam().sector_size);
  // Byte 13 counts sectors per cluster, so 512-byte sectors need 8 here for a 4096-byte cluster,
  // and 4096-byte sectors need 1.
  EXPECT_EQ(bytes_per_sector * boot[13], GetParam().cluster_size);
}

TEST_P(NtfsFixture, ManifestIsWellFormed) {
  std::ifstream in(manifest_);
  ASSERT_TRUE(in) << manifest_;
  // Filled while the lines are read, so a directory counts for its children only if its line comes
  // before theirs.
  std::map<std::string, bool> dirs;  // path -> deleted
  std::map<std::string, std::string> live_files;  // path -> sha256, unnamed data only
  // Checked only after the last line, because a link may be listed before its target.
  std::vector<std::pair<std::string, std::string>> links;  // link -> target
  std::string line;
  int entries = 0, lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    SCOPED_TRACE("line " + std::to_string(lineno) + ": " + line);
    if (line.empty() || line[0] == '#') continue;
    auto f = SplitTabs(line);
    // Fatal, since fields 0 to 5 are indexed below without further checks. The seventh field, the
    // tags, is optional.
    ASSERT_TRUE(f.size() == 6 || f.size() == 7);
    ++entries;
    const bool dir = f[0] == "dir";
    ASSERT_TRUE(dir || f[0] == "file");
    // Also fatal: front() on an empty string is undefined.
    ASSERT_FALSE(f[1].empty());
    EXPECT_NE(f[1].front(), '/');
    EXPECT_EQ(f[1].find("//"), std::string::npos);
    ASSERT_FALSE(f[2].empty());
    EXPECT_EQ(f[2].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(f[4] == "live" || f[4] == "deleted");
    if (dir) {
      EXPECT_EQ(f[2], "0");
      EXPECT_EQ(f[3], "-");
      EXPECT_EQ(f[5], "-");
      // A later line for the same path replaces the state, so entries are checked against the
      // latest line of their directory.
      dirs[f[1]] = f[4] == "deleted";
    } else {
      EXPECT_TRUE(IsSha256(f[3]));
      EXPECT_TRUE(f[5] == "intact" || f[5] == "overwritten");
      if (f[4] == "live") {
        EXPECT_EQ(f[5], "intact");
      }
    }
    bool stream = false, orphan = false;
    if (f.size() == 7) {
      std::stringstream tags(f[6]);
      std::string t;
      while (std::getline(tags, t, ',')) {
        EXPECT_TRUE(IsKnownTag(t)) << t;
        // 12 is the length of the prefix "hardlink-of=", which leaves the target's path.
        if (t.rfind("hardlink-of=", 0) == 0) links.emplace_back(f[1], t.substr(12));
        if (t.rfind("stream=", 0) == 0) stream = true;
        if (t.rfind("orphan=", 0) == 0) orphan = true;
      }
    }
    // Streams are left out because a hard link is compared by the hash of its main content.
    if (!dir && !stream && f[4] == "live") live_files[f[1]] = f[3];
    // A live entry's directory is listed, and live; a deleted one's is listed, unless the entry
    // is an orphan (its directory's record was taken by another file).
    std::string parent = Parent(f[1]);
    if (orphan) {
      EXPECT_EQ(f[4], "deleted");
    } else if (!parent.empty()) {
      // Must come before dirs is indexed below: operator[] would add a missing parent as false,
      // that is, as a live directory.
      ASSERT_TRUE(dirs.count(parent)) << "parent not listed before: " << parent;
      if (f[4] == "live") {
        EXPECT_FALSE(dirs[parent]) << "live entry in a deleted directory";
      }
    }
  }
  EXPECT_GT(entries, 0);
  for (const auto& [link, target] : links) {
    ASSERT_TRUE(live_files.count(target)) << link << " -> " << target;
    // If the link itself is not a live file, operator[] adds an empty hash for it and the
    // comparison with the target's hash fails.
    EXPECT_EQ(live_files[link], live_files[target]) << link;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFixture, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// The full image keeps every case the NTFS engine is tested against; a change of the builder
// script that drops one must fail here rather than quietly thin the engine's tests.
TEST(NtfsFixtureCases, FullImageHoldsEveryCase) {
  const std::string manifest = fqtest::Fixture("ntfs.manifest");
  if (!fs::exists(manifest) && !NtfsBuilderWasThere())
    GTEST_SKIP() << "NTFS fixtures not built (no ntfs_builder)";
  auto entries = fqtest::ReadManifest(manifest);
  // The lambdas capture nothing, so they convert to plain function pointers, and that conversion
  // fixes their auto parameter to ManifestEntry.
  struct Want {
    const char* what;
    bool (*match)(const fqtest::ManifestEntry&);
  };
  const Want wants[] = {
      {"live resident file", [](const auto& e) { return !e.deleted && e.has_tag("resident"); }},
      {"deleted resident file", [](const auto& e) { return e.deleted && e.has_tag("resident"); }},
      {"live fragmented file", [](const auto& e) { return !e.deleted && e.has_tag("fragmented"); }},
      {"deleted intact fragmented file",
       [](const auto& e) { return e.deleted && e.intact && e.has_tag("fragmented"); }},
      {"sparse file", [](const auto& e) { return e.has_tag("sparse"); }},
      {"live compressed file",
       [](const auto& e) { return !e.dir && !e.deleted && e.has_tag("compressed"); }},
      {"deleted compressed file",
       [](const auto& e) { return !e.dir && e.deleted && e.intact && e.has_tag("compressed"); }},
      {"hard link", [](const auto& e) { return e.has_tag("hardlink-of"); }},
      {"named stream", [](const auto& e) { return e.has_tag("stream"); }},
      {"overwritten deleted file", [](const auto& e) { return e.deleted && !e.intact; }},
      {"deleted directory", [](const auto& e) { return e.dir && e.deleted; }},
      {"large directory index", [](const auto& e) { return e.dir && e.has_tag("index-allocation"); }},
      {"attribute list", [](const auto& e) { return !e.deleted && e.has_tag("attribute-list"); }},
      {"DOS 8.3 name", [](const auto& e) { return !e.dir && e.has_tag("dos-name"); }},
      {"trailing space", [](const auto& e) { return e.has_tag("trailing-space"); }},
      {"non-ASCII name", [](const auto& e) { return e.has_tag("unicode"); }},
      {"empty file", [](const auto& e) { return !e.dir && e.size == 0; }},
      {"file over 1 MiB", [](const auto& e) { return !e.dir && e.size > (1u << 20); }},
  };
  // One entry may satisfy several wants. The check is not fatal, so a single run names every case
  // that is missing.
  for (const auto& w : wants) {
    bool found = false;
    for (const auto& e : entries) found = found || w.match(e);
    EXPECT_TRUE(found) << w.what;
  }
  // A live and a deleted file under one name in one directory.
  std::map<std::string, int> states;
  // Bit 1 stands for a live file and bit 2 for a deleted one, gathered per full path. A path seen
  // in both states ends as 1 | 2 = 3, however often and in whatever order it is listed.
  for (const auto& e : entries)
    if (!e.dir && !e.has_tag("stream")) states[e.path] |= e.deleted ? 2 : 1;
  bool both = false;
  for (const auto& [path, s] : states) both = both || s == 3;
  EXPECT_TRUE(both) << "no live and deleted file of the same name";
}

}  // namespace
