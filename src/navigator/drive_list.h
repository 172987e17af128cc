// The Windows dialog's drive list, made from what the system's calls found (src/win32/drives.cpp
// asks them): the rows, their order and their texts, and the name messages give each drive.
// Kept apart from those calls so that it is the same on every system and can be tested where
// no drive is.
//
// Order: removable media first, then fixed; within each, the drive letters (A to Z), the
// volumes without a letter, then the physical disks by number, each followed by its
// partitions. A volume whose file system is damaged or of no kind we know is listed all the
// same (the deep scan reads it byte for byte); only a drive nobody can open and whose kind
// nobody knows is a row that says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernquill {

struct FoundDrive {
  enum class Type { kLetter, kVolume, kDisk, kPartition };
  Type type = Type::kLetter;
  std::string path;        // what a scan opens: \\.\E:, \\?\Volume{…}, \\.\PhysicalDrive1, \\.\PhysicalDrive1@2
  char letter = 0;         // kLetter: 'E'
  int disk = -1;           // kDisk, kPartition: N of \\.\PhysicalDriveN
  int partition = 0;       // kPartition: its number in the disk's table
  bool removable = false;  // a USB stick, a card, a removable disk (and the volumes on it)
  std::uint64_t size = 0;  // bytes, 0 when unknown
  std::string model;       // kDisk: the device's model, as the disk reports it
  std::string kind;        // what our probe found: "FAT", "FAT32", "NTFS", "exFAT"; "" for none
  std::string label;       // the file-system label (ours, or the system's for a drive we cannot read)
  bool readable = false;   // this process could open it
  // A drive we could not read: the file-system name the system gives ("NTFS", "RAW", …).
  std::string system_kind;
};

struct DriveRow {
  std::string name;   // what the scan opens (FoundDrive::path)
  std::string text;   // what the list shows
  std::string shown;  // the drive in messages: "E" ("读取E盘逻辑IO表错误!"), "磁盘1分区2"
};

std::vector<DriveRow> DriveRows(std::vector<FoundDrive> found);

// The drive in messages for the name a scan opened: the letter of "\\.\E:" ("E"), also of
// "E:" and "E:\"; "磁盘1" for "\\.\PhysicalDrive1"; "磁盘1分区2" for "\\.\PhysicalDrive1@2";
// any other name (an image file, a volume without a letter) as it stands.
std::string DriveShownName(const std::string& name);

}  // namespace fernquill
