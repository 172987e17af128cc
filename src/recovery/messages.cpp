#include "recovery/messages.h"

#include <cerrno>

namespace fernquill {
namespace {

std::string WithDrive(const char* pattern, const std::string& drive) {
  std::string s = pattern;
  auto at = s.find("%c");
  if (at != std::string::npos) s.replace(at, 2, drive);
  return s;
}

}  // namespace

std::string ScanMessage(ScanError e, const std::string& drive) {
  switch (e) {
    case ScanError::kOk:
    case ScanError::kStopped:
      return {};
    case ScanError::kNoDrive:
      return "请选择要扫描的驱动器！";
    case ScanError::kUnknownFormat:
      return WithDrive("不能识别%c盘的格式!", drive);
    case ScanError::kReadBoot:
      return WithDrive("读取%c盘逻辑IO表错误!", drive);
    case ScanError::kParseBoot:
      return WithDrive("解析%c盘逻辑IO表错误!", drive);
    case ScanError::kLoadRoot:
      return WithDrive("加载%c盘根目录错误!", drive);
    case ScanError::kReadMft:
      return "读取MFT文件错误！";
    case ScanError::kParseMft:
      return "解析MFT文件错误！";
    case ScanError::kAttr80:
      return "80属性错误!";
    case ScanError::kRunListEmpty:
      return "80簇列表空错误!";
    case ScanError::kParseRunList:
      return "解析簇列表错误!";
    case ScanError::kLoadMft:
      return "加载MFT文件错误!";
    case ScanError::kNoMemory:
      return "内存分配错误!";
  }
  return {};
}

std::string UnreadableMessage(std::uint64_t clusters) {
  if (clusters == 0) return {};
  return "有" + std::to_string(clusters) + "个MFT簇无法读取，文件列表可能不完整。";
}

std::string DestinationMessage(int err, const std::string& dir) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "没有权限在保存文件夹中创建文件: " + dir;
    case EROFS:
      return "保存文件夹所在的磁盘是只读的: " + dir;
    case ENOENT:
    case ENOTDIR:
      return "保存文件夹不存在: " + dir;
    default:
      return "无法在保存文件夹中创建文件(错误码" + std::to_string(err) + "): " + dir;
  }
}

}  // namespace fernquill
