// The list of volumes the program can scan, and the file-system kind of a volume: "FAT"
// (FAT12 and FAT16), "FAT32", "NTFS" or "exFAT" — the names Windows reports. Anything else is no kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernquill {

inline constexpr const char* kKindFat = "FAT";
inline constexpr const char* kKindFat32 = "FAT32";
inline constexpr const char* kKindNtfs = "NTFS";
inline constexpr const char* kKindExfat = "exFAT";

struct VolumeEntry {
  std::string path;        // /dev/sdb1, or an image file
  std::string kind;        // "FAT", "FAT32" or "NTFS"
  std::string label;       // file-system label, may be empty
  std::uint64_t size = 0;  // bytes, 0 when unknown
  bool readable = false;   // false: listed from the udev database, but we may not open it
  std::string model;       // the device's model (sysfs), may be empty
  int partition = 0;       // N of a "/dev/loop0@N" entry: a partition the kernel does not map
};

// Probes a device or raw image with libblkid, or the window [offset, offset + length) of it
// (length 0: to the end). Empty when the volume is none of the four kinds or cannot be read.
// Where blkid finds more than one signature (a stale one left by an earlier format), the
// first FAT, NTFS or exFAT one is the candidate: the boot sector decides later.
std::string ProbeFsKind(const std::string& path, std::string* label = nullptr, std::uint64_t offset = 0,
                        std::uint64_t length = 0);

// The system's block devices and partitions that hold FAT, FAT32, NTFS or exFAT, sorted by path.
// Devices we cannot read are listed when the udev database tells their kind. *ok (when given)
// is false when the system's list of block devices (sys_block) cannot be read at all.
inline constexpr const char* kSysBlockDir = "/sys/class/block";
std::vector<VolumeEntry> ListVolumes(bool* ok = nullptr, const std::string& sys_block = kSysBlockDir);

// Device model as sysfs has it ("SanDisk Cruzer"), for /dev/sdb or /dev/sdb1; a loop device's
// image file name; "" otherwise.
std::string DeviceModel(const std::string& device);

// Kind from blkid's TYPE and VERSION values ("vfat" + "FAT16" → "FAT").
std::string KindFromBlkid(const std::string& type, const std::string& version);

}  // namespace fernquill
