// The Windows dialog's drive list made from what the system's calls found: order, texts, and
// the name messages give a drive; and the messages of a drive that could not be opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "navigator/drive_list.h"
#include "navigator/messages.h"

namespace fernquill {
namespace {

TEST(DriveShownName, LettersDisksAndTheRest) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"\\\\.\\E:", "E"},
      {"\\\\.\\e:", "E"},
      {"E:", "E"},
      {"E:\\", "E"},
      {"\\\\?\\F:", "F"},
      {"\\\\.\\PhysicalDrive1", "磁盘1"},
      {"\\\\.\\PHYSICALDRIVE12@2", "磁盘12分区2"},
      {"\\\\.\\PhysicalDrive@2", "\\\\.\\PhysicalDrive@2"},
      {"\\\\.\\PhysicalDrive1@x", "\\\\.\\PhysicalDrive1@x"},
      {"\\\\.\\E:@5", "\\\\.\\E:@5"},
      {"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}", "\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}"},
      {"C:\\images\\disk.img", "C:\\images\\disk.img"},
      {"/home/me/disk.img", "/home/me/disk.img"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveShownName(c.name), c.shown) << c.name;
}

FoundDrive Letter(char l, bool removable, const char* kind, const char* label = "", bool readable = true) {
  FoundDrive f;
  f.type = FoundDrive::Type::kLetter;
  f.letter = l;
  f.path = std::string("\\\\.\\") + l + ":";
  f.removable = removable;
  f.kind = kind;
  f.label = label;
  f.readable = readable;
  f.size = 16ull << 30;
  return f;
}

FoundDrive Disk(int n, bool removable, const char* model) {
  FoundDrive f;
  f.type = FoundDrive::Type::kDisk;
  f.disk = n;
  f.path = "\\\\.\\PhysicalDrive" + std::to_string(n);
  f.removable = removable;
  f.model = model;
  f.readable = true;
  f.size = 64ull << 30;
  return f;
}

FoundDrive Partition(int disk, int n, const char* kind) {
  FoundDrive f;
  f.type = FoundDrive::Type::kPartition;
  f.disk = disk;
  f.partition = n;
  f.path = "\\\\.\\PhysicalDrive" + std::to_string(disk) + "@" + std::to_string(n);
  f.kind = kind;
  f.readable = true;
  f.size = 1ull << 30;
  return f;
}

// Removable media first; letters, then volumes without one, then each disk with its
// partitions; a volume of no kind we know is listed for the deep scan, not left out.
TEST(DriveRows, OrderAndTexts) {
  FoundDrive hidden;
  hidden.type = FoundDrive::Type::kVolume;
  hidden.path = "\\\\?\\Volume{1234}";
  hidden.kind = "NTFS";
  hidden.label = "Recovery";
  hidden.readable = true;
  hidden.size = 500ull << 20;
  FoundDrive locked = Letter('D', false, "", "", false);
  locked.system_kind = "NTFS";
  locked.label = "DATA";
  const std::vector<FoundDrive> found = {
      Partition(0, 2, "NTFS"), Letter('D', false, "", "", true), Disk(0, false, "Samsung SSD 870"),
      Letter('C', false, "NTFS", "系统"), hidden, Partition(1, 1, "FAT32"), Disk(1, true, "SanDisk Cruzer"),
      Letter('F', true, "FAT32", "MYSTICK"), Partition(0, 1, ""), locked};
  std::vector<DriveRow> rows = DriveRows(found);
  std::vector<std::string> texts, names, shown;
  for (const DriveRow& r : rows) {
    texts.push_back(r.text);
    names.push_back(r.name);
    shown.push_back(r.shown);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "F:\\ · 可移动磁盘 · 16.0 GB · FAT32 · MYSTICK",
                       "磁盘 1 · SanDisk Cruzer · 可移动磁盘 · 64.0 GB",
                       "    磁盘 1 分区 1 · 1.0 GB · FAT32",
                       "C:\\ · 本地磁盘 · 16.0 GB · NTFS · 系统",
                       "D:\\ · 本地磁盘 · 16.0 GB · 格式未知或已损坏，可深度扫描",
                       "D:\\ · 本地磁盘 · 16.0 GB · NTFS · DATA · 无读取权限",
                       "无盘符的卷 · 500.0 MB · NTFS · Recovery · \\\\?\\Volume{1234}",
                       "磁盘 0 · Samsung SSD 870 · 本地磁盘 · 64.0 GB",
                       "    磁盘 0 分区 1 · 1.0 GB · 格式未知或已损坏，可深度扫描",
                       "    磁盘 0 分区 2 · 1.0 GB · NTFS",
                   }));
  EXPECT_EQ(names[0], "\\\\.\\F:");
  EXPECT_EQ(names[2], "\\\\.\\PhysicalDrive1@1");
  EXPECT_EQ(shown[0], "F");
  EXPECT_EQ(shown[1], "磁盘1");
  EXPECT_EQ(shown[9], "磁盘0分区2");
  EXPECT_TRUE(DriveRows({}).empty());
}

// A drive that could not be opened says why, by the errno the system's refusal maps to; an
// unknown format keeps its own text.
TEST(DriveOpenMessages, CauseOfAFailedOpen) {
  const struct {
    ScanError e;
    int err;
    const char* text;
  } cases[] = {
      {ScanError::kUnknownFormat, EACCES, "无权读取E盘：读取驱动器需要管理员权限，请以管理员身份运行本程序。"},
      {ScanError::kUnknownFormat, EPERM, "无权读取E盘：读取驱动器需要管理员权限，请以管理员身份运行本程序。"},
      {ScanError::kUnknownFormat, ENOENT, "找不到E盘：设备可能已被移除，或驱动器中没有介质。"},
      {ScanError::kUnknownFormat, ENODEV, "找不到E盘：设备可能已被移除，或驱动器中没有介质。"},
      {ScanError::kUnknownFormat, EBUSY, "无法打开E盘：它正被另一个程序独占使用。"},
      {ScanError::kUnknownFormat, 0, "不能识别E盘的格式!"},
      {ScanError::kUnknownFormat, EIO, "不能识别E盘的格式!"},
      {ScanError::kReadBoot, EACCES, "读取E盘逻辑IO表错误!"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanMessage(c.e, "E", c.err), c.text) << c.err;
}

}  // namespace
}  // namespace fernquill
