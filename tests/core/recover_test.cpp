#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sha256.h"
#include "core/test_support.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "navigator/recovery_run.h"
#include "recovery/recover.h"
#include "support/fuse_stub.h"
#include "support/loop_device.h"

using namespace fernquill;
namespace fs = std::filesystem;

namespace {

// An engine whose files are strings; a file named "fail-*" fails its read after half its bytes.
// Its volume always answers.
class FakeEngine : public Engine {
 public:
  explicit FakeEngine(std::vector<std::pair<std::string, std::string>> files) : Engine(VolumeSource("mem")) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      Entry e;
      e.name = files[i].first;
      e.size = files[i].second.size();
      e.ref.slot = i;
      e.modified = (1700000000ull + 11644473600ull) * 10000000ull;  // as a FILETIME
      files_.push_back(e);
      data_.push_back(files[i].second);
    }
  }
  const std::string& Kind() const override { return kind_; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }
  Entry Root() const override {
    Entry r;
    r.directory = true;
    return r;
  }
  bool List(const Entry&, std::vector<Entry>* out, const ListOptions&) const override {
    out->insert(out->end(), files_.begin(), files_.end());
    return true;
  }
  CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const override {
    CopyOutcome r;
    if (ctl.cancelled()) return {CopyStatus::kCancelled, 0};
    const std::string& d = data_.at(file.ref.slot);
    std::size_t n = file.name.rfind("fail-", 0) == 0 ? d.size() / 2 : d.size();
    if (!out.Write(std::as_bytes(std::span(d.data(), n)))) return {CopyStatus::kWriteError, 0};
    r.written = n;
    if (n < d.size()) r.status = CopyStatus::kReadError;
    return r;
  }
  bool StillReadable() const override { return true; }
  const std::vector<Entry>& files() const { return files_; }

 private:
  std::string kind_ = "FAT";
  std::vector<Entry> files_;
  std::vector<std::string> data_;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fq-recover-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(SafeFileName, HostileAndOddNames) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"report.doc", "report.doc"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", "_.."},
      {".", "_."},
      {"", "_"},
      {"a\\b", "a_b"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there\x7f", "tab_here_"},
      {"中文名.txt", "中文名.txt"},
      {"trailing  ", "trailing  "},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
}

TEST(SafeFileName, LongNamesShortenedKeepingExtensionAndCharacters) {
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "文";  // 600 bytes
  std::string out = SafeFileName(chinese + ".jpeg");
  EXPECT_LE(out.size(), 255u);
  EXPECT_EQ(out.substr(out.size() - 5), ".jpeg");
  EXPECT_EQ((out.size() - 5) % 3, 0u);  // no character cut in half
  EXPECT_EQ(SafeFileName(std::string(300, 'a')).size(), 255u);
}

TEST_F(RecoverTest, ExistingFilesAreNeverTouched) {
  std::ofstream(dir_ / "a.txt") << "mine";
  std::ofstream(dir_ / "a (1).txt") << "mine too";
  std::string path;
  auto file = CreateUniqueFile(dir_.string(), "a.txt", &path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(fs::path(path).filename(), "a (2).txt");
  EXPECT_EQ(Slurp(dir_ / "a.txt"), "mine");
  // A symlink by that name is not followed.
  fs::create_symlink("/etc/hostname", dir_ / "link");
  file = CreateUniqueFile(dir_.string(), "link", &path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(fs::path(path).filename(), "link (1)");
}

TEST_F(RecoverTest, HostileNamesStayInsideTheFolder) {
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{
                            {"../escape.txt", "x"}, {"/abs", "y"}, {"..", "z"}, {"a\\..\\b", "w"}});
  RecoverSummary sum = RecoverFiles(s, s.files(), dir_.string(), {});
  EXPECT_EQ(sum.ok, 4u);
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.txt"));
  std::size_t inside = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().parent_path(), dir_);
    ++inside;
  }
  EXPECT_EQ(inside, 4u);
}

TEST_F(RecoverTest, SameNamesGiveTwoFilesAndOutcomesAreReported) {
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{
                            {"same.txt", "first"}, {"same.txt", "second"}, {"fail-x.bin", "12345678"}});
  std::vector<std::string> notices;
  RecoverControl ctl;
  ctl.on_file = [&](const std::string& n) { notices.push_back(n); };
  RecoverSummary sum = RecoverFiles(s, s.files(), dir_.string(), ctl);
  EXPECT_EQ(sum.ok, 2u);
  EXPECT_EQ(sum.partial, 1u);
  EXPECT_EQ(Slurp(dir_ / "same.txt"), "first");
  EXPECT_EQ(Slurp(dir_ / "same (1).txt"), "second");
  // The partial file is kept, under a name that does not pass for the whole file.
  EXPECT_FALSE(fs::exists(dir_ / "fail-x.bin"));
  EXPECT_EQ(Slurp(dir_ / "fail-x.bin.part"), "1234");
  EXPECT_EQ(notices.front(), "same.txt");
  EXPECT_EQ(RecoveringFileText(notices.front()), "正在恢复文件same.txt:");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "same.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  const std::string msg = CompletionMessage(sum);
  EXPECT_EQ(msg.rfind("文件恢复完成!\n", 0), 0u);
  EXPECT_NE(msg.find("fail-x.bin（部分，已保存为fail-x.bin.part）"), std::string::npos) << msg;
}

// A run counts files and bytes as each file starts (those before it are finished, whatever
// became of them), then says it is through; a name met twice is told apart by its place.
TEST_F(RecoverTest, RunCountsFilesAndBytes) {
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{
      {"same.txt", "first"}, {"fail-z.bin", "12345678"}, {"same.txt", "second"}, {"empty.txt", ""}});
  std::vector<PlacedFile> files;
  for (const Entry& e : s.files()) files.push_back({e, {}});
  std::vector<RecoveryCounts> seen;
  std::vector<std::string> notices;
  RecoveryEvents events;
  events.counts = [&](const std::string& notice, const RecoveryCounts& c) {
    notices.push_back(notice);
    seen.push_back(c);
  };
  const RecoveryReport r = RunRecovery(s, files, dir_.string(), events);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.cancelled_status.empty());
  struct Want {
    std::size_t files;
    std::uint64_t bytes;
  };
  const Want want[] = {{0, 0}, {1, 5}, {2, 13}, {3, 19}, {4, 19}};
  ASSERT_EQ(seen.size(), std::size(want));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].files_done, want[i].files) << i;
    EXPECT_EQ(seen[i].bytes_done, want[i].bytes) << i;
    EXPECT_EQ(seen[i].files_total, 4u);
    EXPECT_EQ(seen[i].bytes_total, 19u);
  }
  EXPECT_EQ(notices[1], "正在恢复文件fail-z.bin: 1 / 4 个文件，5 B / 19 B");
}

// A cancel says how many files came back whole, before the file cut short.
TEST_F(RecoverTest, CancelledStatusCountsTheFilesRecovered) {
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}});
  std::vector<PlacedFile> files;
  for (const Entry& e : s.files()) files.push_back({e, {}});
  std::atomic<bool> cancel{false};
  RecoveryEvents events;
  events.cancel = &cancel;
  int started = 0;
  events.on_file = [&](const std::string&) {
    if (++started == 2) cancel = true;  // while the second one is copied
  };
  const RecoveryReport r = RunRecovery(s, files, dir_.string(), events);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.cancelled_status, "已取消恢复，已恢复 1 / 3 个文件。");
  RecoverSummary cut;
  cut.ok = 2;
  cut.files = {FileReport{}, FileReport{}, FileReport{}};
  cut.files[2].result = FileResult::kPartial;
  cut.files[2].out_path = (dir_ / "big.bin.part").string();
  EXPECT_EQ(CancelledStatus(cut, 5), "已取消恢复，已恢复 2 / 5 个文件。未完成的文件已保存为: big.bin.part");
  EXPECT_EQ(RecoveryCountText(3, 10, 1536, 3u << 20), "3 / 10 个文件，1.5 KB / 3.0 MB");
}

// Unfinished files never replace anything either: a taken ".part" name gets a number.
TEST_F(RecoverTest, UnfinishedFilesAreKeptAsPartBesideWhatExists) {
  { std::ofstream(dir_ / "fail-y.bin.part") << "older"; }
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{{"fail-y.bin", "12345678"}});
  RecoverSummary sum = RecoverFiles(s, s.files(), dir_.string(), {});
  ASSERT_EQ(sum.files.size(), 1u);
  EXPECT_EQ(sum.files[0].result, FileResult::kPartial);
  EXPECT_EQ(sum.files[0].out_path, (dir_ / "fail-y.bin (1).part").string());
  EXPECT_EQ(Slurp(dir_ / "fail-y.bin.part"), "older");
  EXPECT_EQ(Slurp(dir_ / "fail-y.bin (1).part"), "1234");
  EXPECT_FALSE(fs::exists(dir_ / "fail-y.bin"));
  EXPECT_EQ(CancelledMessage(sum), "已取消恢复。未完成的文件已保存为: fail-y.bin (1).part");
}

TEST_F(RecoverTest, CancelStopsBeforeTheNextFile) {
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{
                            {"a", "1"}, {"b", "2"}});
  std::atomic<bool> cancel{false};
  RecoverControl ctl;
  ctl.cancel = &cancel;
  ctl.on_file = [&](const std::string&) { cancel = true; };  // cancelled while the first runs
  RecoverSummary sum = RecoverFiles(s, s.files(), dir_.string(), ctl);
  EXPECT_TRUE(sum.cancelled);
  EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST(CompletionMessage, AllGoodIsTheBareNotice) {
  RecoverSummary s;
  s.ok = 3;
  EXPECT_EQ(CompletionMessage(s), "文件恢复完成!");
}

// A file copied whole from clusters that other files now use is no plain success: the notice
// names it with what the volume said of it.
TEST(CompletionMessage, NamesFilesFromReusedClusters) {
  RecoverSummary s;
  s.ok = 3;
  const std::pair<const char*, Recoverability> files[] = {{"a.jpg", Recoverability::kIntact},
                                                          {"b.doc", Recoverability::kPartial},
                                                          {"c.txt", Recoverability::kOverwritten}};
  for (const auto& [name, r] : files) {
    FileReport f;
    f.name = name;
    f.result = FileResult::kOk;
    f.recoverability = r;
    s.files.push_back(f);
  }
  const std::string msg = CompletionMessage(s);
  EXPECT_EQ(msg.rfind("文件恢复完成!\n", 0), 0u) << msg;
  EXPECT_EQ(msg.find("a.jpg"), std::string::npos) << msg;
  EXPECT_NE(msg.find("b.doc（部分覆盖）"), std::string::npos) << msg;
  EXPECT_NE(msg.find("c.txt（已覆盖）"), std::string::npos) << msg;
}

TEST(DestinationOnVolume, ImagesNeverOverlapTheirFolder) {
  EXPECT_FALSE(DestinationOnVolume("/tmp", "/nonexistent.img"));
  EXPECT_FALSE(DestinationOnVolume("/tmp", "/etc/hostname"));
}

// The volumes below are real file systems on loop devices, mounted the way a user's volume
// would be: NTFS by ntfs-3g over FUSE, ext4 by the kernel.

#define SKIP_WITHOUT_LOOP_DEVICES()                                        \
  do {                                                                     \
    if (auto why = fqtest::LoopTestsUnavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

struct MountedVolume {
  const char* what;
  std::vector<std::string> mkfs;   // the device path is appended
  bool fuse;                       // mounted by ntfs-3g, else by mount -t ext4
};

const MountedVolume kNtfsByFuse {"NTFS over ntfs-3g", {"mkntfs", "-F", "-f", "-Q", "-L", "FQDEST"}, true};
const MountedVolume kExt4ByKernel {"ext4", {"mkfs.ext4", "-q", "-F", "-L", "fqdest"}, false};

// Formats device and mounts it on dir.
fqtest::Mount FormatAndMount(const MountedVolume& v, const std::string& device, const std::string& dir) {
  std::vector<std::string> mkfs = v.mkfs;
  mkfs.push_back(device);
  std::string out;
  if (fqtest::RunTool(mkfs, &out) != 0) ADD_FAILURE() << v.what << ": " << mkfs[0] << ": " << out;
  fs::create_directory(dir);
  if (v.fuse) return fqtest::Mount::Driver({"ntfs-3g", "-o", "no_detach", device, dir}, dir);
  return fqtest::Mount::Command({"mount", "-t", "ext4", device, dir}, dir);
}

TEST(DestinationOnVolume, FolderOnTheMountedVolumeBeingRead) {
  SKIP_WITHOUT_LOOP_DEVICES();
  for (const MountedVolume& v : {kNtfsByFuse, kExt4ByKernel}) {
    SCOPED_TRACE(v.what);
    fqtest::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string image = scratch / "volume.img";
    ASSERT_TRUE(fqtest::MakeSparseFile(image, 48u << 20));
    fqtest::LoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << loop.error();
    fqtest::Mount mnt = FormatAndMount(v, loop.path(), scratch / "mnt");
    ASSERT_TRUE(mnt.ok()) << mnt.error();
    const std::string inside = mnt.dir() + "/恢复的文件";
    ASSERT_TRUE(fs::create_directory(inside));

    EXPECT_TRUE(DestinationOnVolume(inside, loop.path())) << inside << " on " << loop.path();
    EXPECT_TRUE(DestinationOnVolume(mnt.dir(), loop.path()));
    // The scratch folder, which holds the image and the mount point, lies elsewhere.
    EXPECT_FALSE(DestinationOnVolume(scratch.path(), loop.path()));
    EXPECT_FALSE(DestinationOnVolume("/tmp", loop.path()));
  }
}

TEST(DestinationOnVolume, FolderOnAPartitionOfTheDiskBeingRead) {
  SKIP_WITHOUT_LOOP_DEVICES();
  fqtest::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch / "disk.img";
  ASSERT_TRUE(fqtest::MakeSparseFile(image, 100u << 20));
  fqtest::LoopDevice disk(image, /*partitions=*/true);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string p1 = disk.AddPartition(1, 1u << 20, 48u << 20);
  ASSERT_FALSE(p1.empty()) << disk.error();
  const std::string p2 = disk.AddPartition(2, 49u << 20, 48u << 20);
  ASSERT_FALSE(p2.empty()) << disk.error();
  fqtest::Mount m1 = FormatAndMount(kNtfsByFuse, p1, scratch / "p1");
  ASSERT_TRUE(m1.ok()) << m1.error();
  fqtest::Mount m2 = FormatAndMount(kExt4ByKernel, p2, scratch / "p2");
  ASSERT_TRUE(m2.ok()) << m2.error();

  struct Case {
    std::string dir;
    std::string drive;
    bool on_volume;
  };
  const Case cases[] = {
      {m1.dir(), p1, true},
      {m1.dir(), disk.path(), true},  // the whole disk holds the partition
      {m1.dir(), p2, false},          // a sibling partition does not
      {m2.dir(), p2, true},
      {m2.dir(), disk.path(), true},
      {m2.dir(), p1, false},
      {scratch.path(), disk.path(), false},
      {scratch.path(), p1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DestinationOnVolume(c.dir, c.drive), c.on_volume) << c.dir << " on " << c.drive;
}

// A FUSE driver that does not claim the block device gives its mount an anonymous device
// number: only the mount's source tells which device a folder on it is written to. The mount
// points have a space in their names, which the kernel's mount table escapes.
TEST(DestinationOnVolume, FolderOnAFuseMountThatNamesTheDevice) {
  SKIP_WITHOUT_LOOP_DEVICES();
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  fqtest::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch / "disk.img";
  ASSERT_TRUE(fqtest::MakeSparseFile(image, 16u << 20));
  fqtest::LoopDevice disk(image, /*partitions=*/true);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string p1 = disk.AddPartition(1, 1u << 20, 4u << 20);
  ASSERT_FALSE(p1.empty()) << disk.error();
  const std::string p2 = disk.AddPartition(2, 5u << 20, 4u << 20);
  ASSERT_FALSE(p2.empty()) << disk.error();

  const std::string on_disk = scratch / "whole disk";
  const std::string on_p1 = scratch / "part 1";
  const std::string on_other = scratch / "not a device";
  for (const auto& d : {on_disk, on_p1, on_other}) ASSERT_TRUE(fs::create_directory(d));
  fqtest::StubFuseMount m_disk(disk.path(), on_disk);
  ASSERT_TRUE(m_disk.ok()) << m_disk.error();
  fqtest::StubFuseMount m_p1(p1, on_p1);
  ASSERT_TRUE(m_p1.ok()) << m_p1.error();
  fqtest::StubFuseMount m_other("fqstub", on_other);
  ASSERT_TRUE(m_other.ok()) << m_other.error();

  struct Case {
    std::string dir;
    std::string drive;
    bool on_volume;
  };
  const Case cases[] = {
      {on_disk, disk.path(), true},
      {on_disk + "/.", disk.path(), true},
      {on_p1, p1, true},
      {on_p1, disk.path(), true},  // the whole disk holds the partition
      {on_p1, p2, false},
      {on_other, disk.path(), false},  // a source that is no device
      {scratch.path(), disk.path(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DestinationOnVolume(c.dir, c.drive), c.on_volume) << c.dir << " on " << c.drive;
}

// --- A volume that goes away while files are recovered ---------------------------------------

// Files whose bytes a copy must give back exactly, that take reads of the volume (not resident
// in an MFT record), grouped by directory; the directory holding most of them, reached through
// live directories only.
std::vector<fqtest::ManifestEntry> PlainFilesOfBusiestDir(const std::vector<fqtest::ManifestEntry>& m,
                                                          std::uint64_t min_size, std::string* dir) {
  std::map<std::string, std::vector<fqtest::ManifestEntry>> by_dir;
  for (const auto& e : m) {
    if (e.dir || e.deleted || !e.intact || e.size < min_size || (!e.tags.empty() && e.tags != "unicode")) continue;
    const auto slash = e.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : e.path.substr(0, slash);
    bool live = true;
    for (const auto& d : m)
      if (d.dir && d.deleted && (parent == d.path || parent.rfind(d.path + "/", 0) == 0)) live = false;
    if (live) by_dir[parent].push_back(e);
  }
  std::vector<fqtest::ManifestEntry> best;
  for (auto& [d, files] : by_dir) {
    if (files.size() > best.size()) {
      best = files;
      *dir = d;
    }
  }
  return best;
}

std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST_F(RecoverTest, AVolumeThatVanishesMidJobEndsItAndReportsTheRest) {
  int ran = 0;
  for (const std::string image : {"fat12", "fat16", "fat32", "ntfs", "ntfs512"}) {
    SCOPED_TRACE(image);
    const std::string src = fqtest::Fixture(image + ".img");
    if (!fs::exists(src)) continue;
    std::string dir;
    // Small NTFS files live in their MFT record, which is read with the scan, not the copy.
    const std::uint64_t min_size = image.rfind("ntfs", 0) == 0 ? 1024 : 1;
    const auto plain = PlainFilesOfBusiestDir(fqtest::ReadManifest(fqtest::Fixture(image + ".manifest")), min_size, &dir);
    if (plain.size() < 4) continue;
    const fs::path vol = dir_ / (image + ".img");
    const fs::path out = dir_ / image;
    fs::copy_file(src, vol);
    fs::create_directories(out);
    Navigator s;
    ASSERT_EQ(s.Begin(vol.string()), ScanError::kOk);
    ASSERT_EQ(s.Load({}), ScanError::kOk);
    ASSERT_TRUE(s.OpenPath(dir)) << dir;
    std::vector<ListedEntry> rows;
    std::vector<Entry> files;
    std::map<std::string, std::string> sha;
    for (const auto& e : plain) sha[Name(e.path)] = e.sha256;
    for (const auto& f : s.Current().files)
      if (!f.deleted && sha.count(f.name)) {
        rows.push_back(f);
        files.push_back(f.entry);
      }
    ASSERT_EQ(rows.size(), plain.size());

    // The device goes as the third file begins.
    int begun = 0;
    RecoverControl ctl;
    ctl.on_file = [&](const std::string&) {
      if (++begun == 3) fs::resize_file(vol, 0);
    };
    RecoverSummary sum = RecoverFiles(*s.engine(), files, out.string(), ctl);
    ++ran;
    EXPECT_TRUE(sum.volume_gone);
    EXPECT_EQ(begun, 3);  // nothing read after the third file found the volume gone
    EXPECT_EQ(sum.ok, 2u);
    EXPECT_EQ(sum.partial, 0u);
    EXPECT_EQ(sum.failed, rows.size() - 2);
    ASSERT_EQ(sum.files.size(), rows.size());
    std::size_t on_disk = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      ++on_disk;
      const std::string bytes = Slurp(e.path());
      EXPECT_EQ(fqtest::Sha256Hex(std::as_bytes(std::span(bytes.data(), bytes.size()))),
                sha[e.path().filename().string()]) << e.path();
    }
    EXPECT_EQ(on_disk, 2u);
    const std::string msg = CompletionMessage(sum);
    EXPECT_NE(msg.find(kVolumeGoneText), std::string::npos) << msg;
    for (std::size_t i = 2; i < rows.size() && i < 20; ++i)
      EXPECT_NE(msg.find("\n" + rows[i].name + "（失败：读取卷时出错）"), std::string::npos) << rows[i].name;
  }
  if (ran == 0) GTEST_SKIP() << "no fixture image with four plain files in one directory";
}

TEST_F(RecoverTest, AFailedReadOnAVolumeThatStillAnswersGoesOnWithTheNextFile) {
  // FakeEngine's volume always answers: one bad file is one bad file.
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{
                            {"fail-a", "1234"}, {"b", "5678"}});
  RecoverSummary sum = RecoverFiles(s, s.files(), dir_.string(), {});
  EXPECT_FALSE(sum.volume_gone);
  EXPECT_EQ(sum.partial, 1u);
  EXPECT_EQ(sum.ok, 1u);
  EXPECT_EQ(CompletionMessage(sum).find(kVolumeGoneText), std::string::npos);
}

// --- A folder that takes no files --------------------------------------------------------------

// Runs body in a child process after prepare (which may drop privileges or mount, things a
// test process must not do to itself) and hands back what body wrote. Empty optional when
// prepare could not be done on this system.
std::optional<std::string> InChild(const std::function<bool()>& prepare, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!prepare()) ::_exit(77);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return got;
}

constexpr uid_t kNobody = 65534;

// Root is let into every folder: the child becomes nobody. As anyone else, a folder without
// write permission does.
bool BecomeNobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

bool SetImmutable(const fs::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(RecoverTest, AFolderThatTakesNoFilesEndsTheJobWithOneMessage) {
  const fs::path dest = dir_ / "dest";
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // in the child
    int refuse_at;                  // the folder is made read-only as this file begins; 0: never
    int err;
    std::string message;
  } cases[] = {
      {"another user's folder",
       [&] {
         if (::geteuid() != 0) fs::permissions(dest, fs::perms(0555));
         return BecomeNobody();
       },
       0, EACCES, "文件恢复失败!\n没有权限在保存文件夹中创建文件: " + dest.string()},
      {"a read-only mount",
       [&] {
         return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(dest.c_str(), dest.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, dest.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
       },
       0, EROFS, "文件恢复失败!\n保存文件夹所在的磁盘是只读的: " + dest.string()},
      {"an immutable folder", [&] { return SetImmutable(dest, true); }, 0, EPERM,
       "文件恢复失败!\n没有权限在保存文件夹中创建文件: " + dest.string()},
      {"write permission taken away after the first file", [&] { return BecomeNobody(); }, 2, EACCES,
       "文件恢复未完成!\n没有权限在保存文件夹中创建文件: " + dest.string() + "\n在此之前: 成功 1 个，部分恢复 0 个"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dest);
    // Where the child takes the right away itself, the folder is the child's to begin with.
    if (c.refuse_at != 0 && ::geteuid() == 0) {
      ASSERT_EQ(::chown(dest.c_str(), kNobody, kNobody), 0);
    }
    auto got = InChild(c.prepare, [&] {
      FakeEngine s(std::vector<std::pair<std::string, std::string>>{
                                {"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}});
      int begun = 0;
      RecoverControl ctl;
      ctl.on_file = [&](const std::string&) {
        if (++begun == c.refuse_at) ::chmod(dest.c_str(), 0555);
      };
      RecoverSummary sum = RecoverFiles(s, s.files(), dest.string(), ctl);
      return "error=" + std::to_string(sum.dest_error) + " begun=" + std::to_string(begun) +
             " ok=" + std::to_string(sum.ok) + " failed=" + std::to_string(sum.failed) +
             " reports=" + std::to_string(sum.files.size()) + "\n" + CompletionMessage(sum);
    });
    SetImmutable(dest, false);
    if (!got) {
      std::cout << "skipped here: " << c.what << "\n";
      fs::remove_all(dest);
      continue;
    }
    // Nothing is tried once the folder refuses, and no failure is reported file by file.
    const int ok = c.refuse_at == 0 ? 0 : c.refuse_at - 1;
    EXPECT_EQ(*got, "error=" + std::to_string(c.err) + " begun=" + std::to_string(c.refuse_at) +
                        " ok=" + std::to_string(ok) + " failed=0 reports=" + std::to_string(ok) + "\n" + c.message);
    std::size_t left = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      EXPECT_TRUE(e.path() == dest || e.path() == dest / "a.txt") << e.path();
      ++left;
    }
    EXPECT_EQ(left, 1u + ok);
    fs::remove_all(dest);
  }
}

TEST(DestinationError, NamesWhatCreatingAFileWouldMeet) {
  EXPECT_EQ(DestinationError(fs::temp_directory_path().string()), 0);
  EXPECT_EQ(DestinationError("/nonexistent/folder"), ENOENT);
  EXPECT_EQ(DestinationError("/etc/hostname"), ENOTDIR);
  EXPECT_EQ(DestinationMessage(ENOENT, "/x"), "保存文件夹不存在: /x");
}

}  // namespace

// Each file goes into its folder's path below the destination, made as needed; no name from the
// disk, and nothing already in the destination, can take a file outside it.
TEST_F(RecoverTest, FilesGoIntoTheirFoldersInsideTheDestination) {
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{
      {"x.txt", "one"}, {"y.txt", "two"}, {"top.txt", "three"}, {"deep.bin", "four"},
      {"up.txt", "five"}, {"abs.txt", "six"}, {"link.txt", "seven"}, {"taken.txt", "eight"}});
  const fs::path outside = dir_ / "outside";
  const fs::path dest = dir_ / "dest";
  fs::create_directories(outside);
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest / "linked");   // a link named like a folder
  std::ofstream(dest / "plain") << "a file named like a folder";
  const std::vector<Entry>& f = s.files();
  const std::vector<PlacedFile> placed = {
      {f[0], "docs/a"}, {f[1], "docs/a"}, {f[2], ""}, {f[3], "孤立文件/文件夹_12/深处"},
      {f[4], "../.."},  {f[5], "/etc"},  {f[6], "linked"}, {f[7], "plain/inner"}};
  const RecoverSummary sum = RecoverIntoFolders(s, placed, dest.string(), {});
  EXPECT_EQ(sum.ok, placed.size());
  EXPECT_EQ(sum.failed, 0u);
  const std::map<fs::path, std::string> expected = {
      {dest / "docs/a/x.txt", "one"},          {dest / "docs/a/y.txt", "two"},
      {dest / "top.txt", "three"},             {dest / "孤立文件/文件夹_12/深处/deep.bin", "four"},
      {dest / "_../_../up.txt", "five"},       {dest / "etc/abs.txt", "six"},
      {dest / "linked (1)/link.txt", "seven"}, {dest / "plain (1)/inner/taken.txt", "eight"}};
  for (const auto& [path, content] : expected) EXPECT_EQ(Slurp(path), content) << path;
  for (const FileReport& r : sum.files) EXPECT_EQ(r.out_path.rfind(dest.string() + "/", 0), 0u) << r.out_path;
  EXPECT_TRUE(fs::is_empty(outside));
  // Again: the folders are there and are used; the files get new names beside the old ones.
  const RecoverSummary again = RecoverIntoFolders(s, {{f[0], "docs/a"}}, dest.string(), {});
  EXPECT_EQ(again.ok, 1u);
  EXPECT_EQ(Slurp(dest / "docs/a/x (1).txt"), "one");
}

TEST_F(RecoverTest, AFolderThatCannotBeMadeFailsItsFilesOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root makes folders anywhere";
  FakeEngine s(std::vector<std::pair<std::string, std::string>>{{"a.txt", "a"}, {"b.txt", "b"}});
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const RecoverSummary sum = RecoverIntoFolders(s, {{s.files()[0], "locked/sub"}, {s.files()[1], "open"}}, dir_.string(), {});
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(sum.failed, 1u);
  EXPECT_EQ(sum.ok, 1u);
  EXPECT_EQ(Slurp(dir_ / "open/b.txt"), "b");
}
