// What the drive list and `volumes` say about a volume, and the messages of choosing a
// partition of a disk or image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disks/disks.h"
#include "disks/system_volumes.h"

namespace fernquill {

// "14.9 GB", "49.0 MB", "512 B" (units of 1024).
std::string VolumeSizeText(std::uint64_t bytes);

// A system volume: "/dev/sdb1 · SanDisk Cruzer · 14.9 GB · FAT32 · MYSTICK"; parts that are
// not known are left out; a volume this user may not read says so at the end.
std::string VolumeEntryText(const VolumeEntry& v);

// A volume of a disk or image: "disk.img · 分区 2 · NTFS · 49.0 MB · DATA"; a partition we
// cannot scan says its type and why ("类型 0x83 · 不能识别"); a container image names its format.
std::string DiskVolumeText(const DiskInfo& d, const DiskVolume& v);

// The name by which a volume of a disk is opened again: "disk.img@2", or the path itself.
std::string DiskVolumeName(const DiskInfo& d, const DiskVolume& v);

// The drive-list entries of an image file, as (name to open, text shown): its usable
// partitions ("disk.img@2"), or the image itself when it has none or no table. Reads the image.
struct DriveEntry {
  std::string name;
  std::string text;
};
std::vector<DriveEntry> ImageDriveEntries(const std::string& path);

// Why `name` names no volume to open (Pick.error other than kOk), with the partitions to
// choose from where that helps.
std::string PickMessage(const Pick& pick, const std::string& name);

// The drive list when it is empty.
inline constexpr const char* kNoVolumesText = "没有找到可扫描的卷：请打开镜像文件，或以有读取权限的用户（管理员）运行。";

}  // namespace fernquill
