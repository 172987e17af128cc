// The list of volumes the program can scan, and the file-system kind of a volume: "FAT"
// (FAT12 and FAT16), "FAT32" or "NTFS" — the names Windows reports. Anything else is no kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernquill {

inline constexpr const char* kKindFat = "FAT";
inline constexpr const char* kKindFat32 = "FAT32";
inline constexpr const char* kKindNtfs = "NTFS";

struct VolumeEntry {
  std::string path;        // /dev/sdb1, or an image file
  std::string kind;        // "FAT", "FAT32" or "NTFS"
  std::string label;       // file-system label, may be empty
  std::uint64_t size = 0;  // bytes, 0 when unknown
  bool readable = false;   // false: listed from the udev database, but we may not open it
};

// Probes a device or image with libblkid. Empty when the volume is none of the three kinds or
// cannot be read.
std::string ProbeFsKind(const std::string& path, std::string* label = nullptr);

// The system's block devices and partitions that hold FAT, FAT32 or NTFS, sorted by path.
// Devices we cannot read are listed when the udev database tells their kind.
std::vector<VolumeEntry> ListVolumes();

// Kind from blkid's TYPE and VERSION values ("vfat" + "FAT16" → "FAT").
std::string KindFromBlkid(const std::string& type, const std::string& version);

}  // namespace fernquill
