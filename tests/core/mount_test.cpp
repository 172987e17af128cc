// The mount's tree: names made unique per folder as recovery makes them, the attributes a mount
// shows, paths resolved to entries, the flat folder of every deleted file, --deleted-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "core/test_support.h"
#include "mount/mount_tree.h"
#include "navigator/listing.h"
#include "navigator/messages.h"
#include "navigator/scan_session.h"

namespace fq = fernquill;
using fqtest::Fixture;

namespace {

// Scans the fixture and hands out its engine, or null when the scan fails, which is why callers
// assert on the result before building a tree. The returned pointer shares ownership, so the
// engine outlives the local session. RunPasses follows only the quick scan; a deep scan is used as
// it comes.
std::shared_ptr<const fq::Engine> Loaded(const std::string& image, bool deep = false) {
  fq::ScanSession s;
  const fq::ScanError e = deep ? s.DeepScan(fq::VolumeSource(image), {}) : s.Scan(fq::VolumeSource(image), {});
  if (e != fq::ScanError::kOk) return nullptr;
  if (!deep) s.RunPasses({});
  return s.navigator().shared_engine();
}

std::string Hex(const std::vector<std::byte>& b) { return fqtest::Sha256Hex(b); }

}  // namespace

// The order of the wanted names decides who keeps a plain name. In the third case the second
// "a.txt" has already been given "a (1).txt", so the file really called that on the disk must move
// on, and its own number goes before the extension: "a (1) (1).txt".
TEST(MountNames, ClashesTakeRecoverysNumberedNames) {
  struct Case {
    std::vector<std::pair<std::string, bool>> wanted;  // safe name, folder
    std::vector<std::string> given;
  };
  const Case cases[] = {
      {{{"a.txt", false}, {"a.txt", false}, {"a.txt", false}}, {"a.txt", "a (1).txt", "a (2).txt"}},
      // A name on the disk that looks like a numbered one is not handed out twice.
      {{{"a.txt", false}, {"a (1).txt", false}, {"a.txt", false}}, {"a.txt", "a (1).txt", "a (2).txt"}},
      {{{"a.txt", false}, {"a.txt", false}, {"a (1).txt", false}}, {"a.txt", "a (1).txt", "a (1) (1).txt"}},
      // Folders are numbered after the whole name.
      {{{"d.old", true}, {"d.old", true}}, {"d.old", "d.old (1)"}},
      // Case counts on Linux: these do not clash.
      {{{"A.txt", false}, {"a.txt", false}}, {"A.txt", "a.txt"}},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, since names are unique per folder and the names taken in one case
    // must not number those of the next.
    fq::UniqueNames names;
    std::vector<std::string> got;
    for (const auto& [name, folder] : c.wanted) got.push_back(names.Take(name, folder));
    EXPECT_EQ(got, c.given);
  }
}

TEST(MountNames, NamesLinuxCannotHoldAreMadeSafeAsRecoveryMakesThem) {
  auto entry = [](std::string name, bool dir = false) {
    fq::Entry e;
    e.name = std::move(name);
    e.directory = dir;
    return e;
  };
  // The length 3 is needed for the name with a NUL in it: built from the literal alone, the string
  // would end at "x" and the case would test nothing.
  for (const std::string& bad : {std::string("a/b"), std::string("x\0y", 3), std::string("."), std::string("..")}) {
    const std::string n = fq::MountName(entry(bad));
    EXPECT_EQ(n, fq::SafeFileName(bad));
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_EQ(n.find('\0'), std::string::npos);
    EXPECT_NE(n, ".");
    EXPECT_NE(n, "..");
  }
  // A stream row keeps the name shown, "file:stream"; blanks around a file's name go.
  fq::Entry s = entry("notes.txt:summary");
  s.stream = "summary";
  EXPECT_EQ(fq::MountName(s), "notes.txt:summary");
  EXPECT_EQ(fq::MountName(entry("  spaced.txt  ")), "spaced.txt");
}

// The manifest lists both files under the same path, because the numbered name exists only in the
// mount. The test therefore tells the files apart by size and does not fix which of them, live or
// deleted, keeps the plain name.
TEST(MountTree, FatFolderShowsTheLiveAndTheDeletedFileOfOneNameApart) {
  auto engine = Loaded(Fixture("fat16.img"));
  ASSERT_NE(engine, nullptr);
  fq::MountTree tree(engine);
  std::vector<std::string> names;
  fq::MountTree::NodeId dup = 0;
  ASSERT_EQ(tree.Lookup("/Dup", &dup), 0);
  ASSERT_EQ(tree.Names(dup, &names), 0);
  ASSERT_NE(std::find(names.begin(), names.end(), "Same Name.txt"), names.end());
  ASSERT_NE(std::find(names.begin(), names.end(), "Same Name (1).txt"), names.end());
  // Each name leads to one of the two files; their sizes and contents are the manifest's.
  std::map<std::uint64_t, std::string> by_size;
  // Keyed by size, which works only while the two files differ in size; with equal sizes the
  // second hash would replace the first.
  for (const auto& m : fqtest::ReadManifest(Fixture("fat16.manifest")))
    if (m.path == "Dup/Same Name.txt") by_size[m.size] = m.sha256;
  std::set<std::string> deleted_flags;
  for (const char* path : {"/Dup/Same Name.txt", "/Dup/Same Name (1).txt"}) {
    fq::MountTree::NodeId n = 0;
    ASSERT_EQ(tree.Lookup(path, &n), 0) << path;
    const fq::MountStat st = tree.Stat(n);
    // Octal mode of a regular file that everyone may read and nobody may write or run. The
    // folder's 040555 further down adds the search bits a folder needs to be entered.
    EXPECT_EQ(st.mode, 0100444u);
    ASSERT_EQ(by_size.count(st.size), 1u) << path;
    // Ten bytes more than the file holds, so a read that runs past the end shows up: got would
    // exceed the size, and the hash taken over exactly got bytes would no longer match.
    std::vector<std::byte> bytes(st.size + 10);
    std::size_t got = 0;
    ASSERT_EQ(tree.Read(n, 0, bytes, &got), 0);
    bytes.resize(got);
    EXPECT_EQ(Hex(bytes), by_size[st.size]) << path;
    std::string v;
    ASSERT_TRUE(tree.Xattr(n, fq::kXattrDeleted, &v));
    deleted_flags.insert(v);
    ASSERT_TRUE(tree.Xattr(n, fq::kXattrRecord, &v));
    EXPECT_EQ(v, std::to_string(tree.EntryOf(n).ref.id));
  }
  // Both values must turn up, so one name leads to the deleted file and the other to the live one;
  // two names leading to the same file would leave a single value here.
  EXPECT_EQ(deleted_flags, (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(tree.Stat(dup).mode, 040555u);
  fq::MountTree::NodeId n = 0;
  // A missing name and a path that goes on below a file are different errors: the first finds no
  // entry, the second finds one that is no folder.
  EXPECT_EQ(tree.Lookup("/Dup/nothing", &n), ENOENT);
  EXPECT_EQ(tree.Lookup("/Dup/Same Name.txt/below", &n), ENOTDIR);
}

TEST(MountTree, AttributesSayDeletedRecoverabilityAndRecord) {
  auto engine = Loaded(Fixture("ntfs.img"));
  ASSERT_NE(engine, nullptr);
  fq::MountTree tree(engine);
  fq::MountTree::NodeId n = 0;
  // A deleted file with a stream: the stream is its own file beside it.
  ASSERT_EQ(tree.Lookup("/docs/gone-with-stream.txt:notes", &n), 0);
  EXPECT_EQ(tree.Stat(n).size, 12288u);
  std::string v;
  ASSERT_TRUE(tree.Xattr(n, fq::kXattrDeleted, &v));
  EXPECT_EQ(v, "1");
  ASSERT_TRUE(tree.Xattr(n, fq::kXattrRecoverability, &v));
  EXPECT_EQ(v, fq::RecoverabilityText(tree.EntryOf(n).recoverability));
  EXPECT_NE(v, "");
  ASSERT_TRUE(tree.Xattr(n, fq::kXattrRecord, &v));
  fq::MountTree::NodeId file = 0;
  ASSERT_EQ(tree.Lookup("/docs/gone-with-stream.txt", &file), 0);
  std::string file_record;
  ASSERT_TRUE(tree.Xattr(file, fq::kXattrRecord, &file_record));
  EXPECT_EQ(v, file_record);  // a stream is in its file's record
  // A file in use has no recoverability to tell.
  ASSERT_EQ(tree.Lookup("/docs/with-streams.txt", &n), 0);
  // The attribute is absent, not empty: Xattr returns false, and the list of names below leaves it
  // out as well. The root has no attributes at all.
  EXPECT_FALSE(tree.Xattr(n, fq::kXattrRecoverability, &v));
  const auto attrs = tree.XattrNames(n);
  EXPECT_EQ(attrs, (std::vector<std::string>{fq::kXattrDeleted, fq::kXattrRecord}));
  EXPECT_TRUE(tree.XattrNames(fq::MountTree::kRoot).empty());
}

TEST(MountTree, RootHoldsTheFlatFolderOfEveryDeletedFile) {
  for (const char* image : {"fat12.img", "ntfs.img", "exfat.img"}) {
    SCOPED_TRACE(image);
    auto engine = Loaded(Fixture(image));
    ASSERT_NE(engine, nullptr);
    fq::MountTree tree(engine);
    fq::MountTree::NodeId flat = 0;
    ASSERT_EQ(tree.Lookup(std::string("/") + fq::kFlatViewText, &flat), 0);
    std::vector<std::string> names;
    ASSERT_EQ(tree.Names(flat, &names), 0);
    // This count and the set below belong together: as many names as deleted rows, and no name
    // twice, so no row is lost when files from different folders share a name.
    EXPECT_EQ(names.size(), fq::DeletedFileRows(*engine).size());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const std::string& name : names) {
      fq::MountTree::NodeId n = 0;
      ASSERT_EQ(tree.Lookup(std::string("/") + fq::kFlatViewText + "/" + name, &n), 0);
      std::string v;
      ASSERT_TRUE(tree.Xattr(n, fq::kXattrDeleted, &v));
      EXPECT_EQ(v, "1") << name;
    }
  }
}

// Walks the whole tree from the root with a stack of paths. Folders are followed but not
// themselves required to be deleted, since a deleted file may lie in a folder still in use.
TEST(MountTree, DeletedOnlyLeavesFilesInUseOut) {
  auto engine = Loaded(Fixture("fat32.img"));
  ASSERT_NE(engine, nullptr);
  fq::MountOptions opt;
  opt.deleted_only = true;
  fq::MountTree tree(engine, opt);
  std::size_t files = 0;
  // The root is kept as an empty string so that dir + "/" + name gives "/x" and not "//x"; only
  // the look-up of the root itself needs "/" put in its place.
  std::vector<std::string> todo = {""};
  while (!todo.empty()) {
    const std::string dir = todo.back();
    todo.pop_back();
    fq::MountTree::NodeId d = 0;
    ASSERT_EQ(tree.Lookup(dir.empty() ? "/" : dir, &d), 0);
    std::vector<std::string> names;
    ASSERT_EQ(tree.Names(d, &names), 0);
    for (const std::string& name : names) {
      fq::MountTree::NodeId n = 0;
      ASSERT_EQ(tree.Lookup(dir + "/" + name, &n), 0);
      if (tree.Stat(n).directory) {
        todo.push_back(dir + "/" + name);
        continue;
      }
      ++files;
      EXPECT_TRUE(tree.EntryOf(n).deleted) << dir << "/" << name;
    }
  }
  // Without this, a tree that showed no files at all would pass, as the check inside the loop
  // would never run.
  EXPECT_GT(files, 0u);
}
