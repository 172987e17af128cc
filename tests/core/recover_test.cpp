#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "recovery/recover.h"

using namespace fernquill;
namespace fs = std::filesystem;

namespace {

// An engine whose files are strings; a file named "fail-*" fails its read after half its bytes.
class FakeBrowser : public Browser {
 public:
  explicit FakeBrowser(std::vector<std::pair<std::string, std::string>> files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      ListedEntry e;
      e.name = files[i].first;
      e.size = files[i].second.size();
      e.record = i;
      e.modified_unix = 1700000000;
      listing_.files.push_back(e);
      data_.push_back(files[i].second);
    }
  }
  bool ParseBoot(std::span<const std::byte, 512>) override { return true; }
  ScanError Load(const ScanControl&) override { return ScanError::kOk; }
  const Listing& Current() const override { return listing_; }
  bool OpenDir(std::size_t) override { return false; }
  std::string CurrentPath() const override { return {}; }
  CopyOutcome CopyData(const ListedEntry& file, ByteSink& out, const CopyControl& ctl) override {
    CopyOutcome r;
    if (ctl.cancelled()) return {CopyStatus::kCancelled, 0};
    const std::string& d = data_.at(file.record);
    std::size_t n = file.name.rfind("fail-", 0) == 0 ? d.size() / 2 : d.size();
    if (!out.Write(std::as_bytes(std::span(d.data(), n)))) return {CopyStatus::kWriteError, 0};
    r.written = n;
    if (n < d.size()) r.status = CopyStatus::kReadError;
    return r;
  }

 private:
  Listing listing_;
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
  int fd = CreateUniqueFile(dir_.string(), "a.txt", &path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fs::path(path).filename(), "a (2).txt");
  EXPECT_EQ(Slurp(dir_ / "a.txt"), "mine");
  // A symlink by that name is not followed.
  fs::create_symlink("/etc/hostname", dir_ / "link");
  fd = CreateUniqueFile(dir_.string(), "link", &path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fs::path(path).filename(), "link (1)");
}

TEST_F(RecoverTest, HostileNamesStayInsideTheFolder) {
  VolumeSession s;
  s.Adopt("mem", "FAT", std::make_unique<FakeBrowser>(std::vector<std::pair<std::string, std::string>>{
                            {"../escape.txt", "x"}, {"/abs", "y"}, {"..", "z"}, {"a\\..\\b", "w"}}));
  RecoverSummary sum = RecoverFiles(s, s.Current().files, dir_.string(), {});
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
  VolumeSession s;
  s.Adopt("mem", "FAT", std::make_unique<FakeBrowser>(std::vector<std::pair<std::string, std::string>>{
                            {"same.txt", "first"}, {"same.txt", "second"}, {"fail-x.bin", "12345678"}}));
  std::vector<std::string> notices;
  RecoverControl ctl;
  ctl.on_file = [&](const std::string& n) { notices.push_back(n); };
  RecoverSummary sum = RecoverFiles(s, s.Current().files, dir_.string(), ctl);
  EXPECT_EQ(sum.ok, 2u);
  EXPECT_EQ(sum.partial, 1u);
  EXPECT_EQ(Slurp(dir_ / "same.txt"), "first");
  EXPECT_EQ(Slurp(dir_ / "same (1).txt"), "second");
  EXPECT_EQ(Slurp(dir_ / "fail-x.bin"), "1234");  // the partial file is kept
  EXPECT_EQ(notices.front(), "正在恢复文件same.txt:");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "same.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  const std::string msg = CompletionMessage(sum);
  EXPECT_EQ(msg.rfind("文件恢复完成!\n", 0), 0u);
  EXPECT_NE(msg.find("fail-x.bin"), std::string::npos);
}

TEST_F(RecoverTest, CancelStopsBeforeTheNextFile) {
  VolumeSession s;
  s.Adopt("mem", "FAT", std::make_unique<FakeBrowser>(std::vector<std::pair<std::string, std::string>>{
                            {"a", "1"}, {"b", "2"}}));
  std::atomic<bool> cancel{false};
  RecoverControl ctl;
  ctl.cancel = &cancel;
  ctl.on_file = [&](const std::string&) { cancel = true; };  // cancelled while the first runs
  RecoverSummary sum = RecoverFiles(s, s.Current().files, dir_.string(), ctl);
  EXPECT_TRUE(sum.cancelled);
  EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST(CompletionMessage, AllGoodIsTheBareNotice) {
  RecoverSummary s;
  s.ok = 3;
  EXPECT_EQ(CompletionMessage(s), "文件恢复完成!");
}

TEST(DestinationOnVolume, ImagesNeverOverlapTheirFolder) {
  EXPECT_FALSE(DestinationOnVolume("/tmp", "/nonexistent.img"));
  EXPECT_FALSE(DestinationOnVolume("/tmp", "/etc/hostname"));
}

}  // namespace
