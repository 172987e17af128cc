// What the completion and cancel notices say about the files a recovery wrote, from the paths
// it wrote them to: the name is what follows the system's own separator, so a file kept under
// its own name is not reported as renamed.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "navigator/messages.h"
#include "recovery/recover.h"

namespace fernquill {
namespace {

#ifdef _WIN32
const std::string kFolder = "C:\\Users\\me\\恢复";
constexpr char kSep = '\\';
#else
const std::string kFolder = "/home/me/恢复";
constexpr char kSep = '/';
#endif

FileReport Written(const std::string& name, const std::string& saved_as, FileResult result = FileResult::kOk) {
  FileReport f;
  f.name = name;
  f.out_path = kFolder + kSep + saved_as;
  f.result = result;
  return f;
}

TEST(RecoveryTexts, RenamedFilesAreThoseWrittenUnderAnotherName) {
  struct Case {
    const char* what;
    std::vector<FileReport> files;
    std::string renamed;  // the lines after "改名保存的文件:", "" for none
  };
  const std::vector<Case> cases = {
      {"own names", {Written("a.txt", "a.txt"), Written("报告.txt", "报告.txt")}, ""},
      {"a name taken", {Written("a.txt", "a (1).txt")}, "\n“a.txt”保存为“a (1).txt”"},
      {"made safe", {Written("a\x01" "b.txt", SafeFileName("a\x01" "b.txt"))}, ""},
      {"in a subfolder", {Written("c.bin", std::string("sub") + kSep + "c.bin")}, ""},
  };
  for (const Case& c : cases) {
    RecoverSummary s;
    s.files = c.files;
    s.ok = c.files.size();
    const std::string want = "共 " + std::to_string(c.files.size()) + " 个文件，保存在：" + kFolder +
                             (c.renamed.empty() ? "" : "\n改名保存的文件:" + c.renamed);
    EXPECT_EQ(RecoveryDetails(s, kFolder), want) << c.what;
  }
}

TEST(RecoveryTexts, CancelNamesTheUnfinishedFileAsWritten) {
  RecoverSummary s;
  s.cancelled = true;
  s.files = {Written("done.txt", "done.txt"), Written("big.bin", "big.bin.part", FileResult::kPartial)};
  EXPECT_EQ(CancelledMessage(s), "已取消恢复。未完成的文件已保存为: big.bin.part");
}

// A recovery in which files failed never reads as a plain success: the notice says whether
// anything came back, names each failed file with its cause, and is a warning.
TEST(RecoveryTexts, FailuresAreNamedWithTheirCause) {
  auto failed = [](const char* name, CopyStatus status, int error = 0) {
    FileReport f;
    f.name = name;
    f.status = status;
    f.error = error;
    return f;
  };
  struct Case {
    const char* what;
    std::size_t ok;
    FileReport file;
    std::string head, line;
  };
  const Case cases[] = {
      {"disk full, nothing saved", 0, failed("a.mp4", CopyStatus::kWriteError, ENOSPC), "文件恢复失败!",
       "a.mp4（失败：保存位置的磁盘空间不足）"},
      {"write refused, one saved", 1, failed("b.mp4", CopyStatus::kWriteError, EIO), "文件恢复完成!",
       "b.mp4（失败：无法写入保存文件夹）"},
      {"read error", 1, failed("c.doc", CopyStatus::kReadError), "文件恢复完成!", "c.doc（失败：读取卷时出错）"},
      {"damaged record", 0, failed("d.txt", CopyStatus::kBadRecord), "文件恢复失败!", "d.txt（失败：文件记录已损坏）"},
  };
  for (const Case& c : cases) {
    RecoverSummary s;
    s.ok = c.ok;
    s.failed = 1;
    s.files = {c.file};
    const std::string msg = CompletionMessage(s);
    EXPECT_EQ(msg.rfind(c.head + "\n", 0), 0u) << c.what << ": " << msg;
    EXPECT_NE(msg.find("失败 1 个"), std::string::npos) << c.what << ": " << msg;
    EXPECT_NE(msg.find("\n" + c.line), std::string::npos) << c.what << ": " << msg;
    EXPECT_TRUE(CompletionIsWarning(s)) << c.what;
  }
  RecoverSummary good;
  good.ok = 2;
  EXPECT_FALSE(CompletionIsWarning(good));
}

}  // namespace
}  // namespace fernquill
