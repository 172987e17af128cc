// The file-system kinds this program reads, by the names Windows reports: "FAT" (FAT12 and
// FAT16), "FAT32", "NTFS" and "exFAT"; and the system's block devices and partitions, listed
// before anything is read from them. Which of them hold one of those kinds is the volume
// probe's to say (engine/probe.h); the drive list is made from both in disks/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volume/volume.h"

namespace fernquill {

inline constexpr const char* kKindFat = "FAT";
inline constexpr const char* kKindFat32 = "FAT32";
inline constexpr const char* kKindNtfs = "NTFS";
inline constexpr const char* kKindExfat = "exFAT";

// A device, partition or drive the system has.
struct VolumeCandidate {
  std::string path;        // /dev/sdb1, \\.\E:, or "/dev/loop0@2" for a partition the kernel does not map
  VolumeSource source;     // what to open: the path, or the partition's window on its disk
  std::string disk;        // the disk of a "/dev/loop0@2" candidate; empty otherwise
  int partition = 0;       // N of a "/dev/loop0@N" candidate
  std::uint64_t size = 0;  // bytes, 0 when unknown
  std::string model;       // the device's model (sysfs), may be empty
  bool readable = false;   // this process may open it
  // What the system says the volume holds, for one this process may not read (udev's database
  // on Linux, the file-system name Windows reports): one of our kinds or empty, and its label.
  // Windows also gives the label of a readable drive.
  std::string system_kind;
  std::string system_label;
};

// The system's block devices and partitions (Linux: those in sys_block with a size, and the
// partitions of a readable whole disk whose partitions the kernel does not map; Windows: the
// fixed, removable and RAM drive letters). *ok (when given) is false when the system's list
// cannot be read at all.
inline constexpr const char* kSysBlockDir = "/sys/class/block";
std::vector<VolumeCandidate> ListVolumeCandidates(bool* ok = nullptr, const std::string& sys_block = kSysBlockDir);

// Device model as sysfs has it ("SanDisk Cruzer"), for /dev/sdb or /dev/sdb1; a loop device's
// image file name; "" otherwise.
std::string DeviceModel(const std::string& device);

// Kind from blkid's TYPE and VERSION values as udev's database keeps them ("vfat" + "FAT16" →
// "FAT"): what the system says of a device this process may not read.
std::string KindFromBlkid(const std::string& type, const std::string& version);

}  // namespace fernquill
