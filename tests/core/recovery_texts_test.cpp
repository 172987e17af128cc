// What the completion and cancel notices say about the files a recovery wrote, from the paths
// it wrote them to: the name is what follows the system's own separator, so a file kept under
// its own name is not reported as renamed.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fernquill
