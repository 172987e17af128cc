// The drive list: the system's volumes that hold one of our kinds, each described by the
// volume probe (engine/probe.h), so that a volume is listed as the kind a scan opens it by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volume/volume_list.h"

namespace fernquill {

struct VolumeEntry {
  std::string path;        // /dev/sdb1, \\.\E:, or "/dev/loop0@2"
  std::string kind;        // "FAT", "FAT32", "NTFS" or "exFAT"
  std::string label;       // file-system label, may be empty
  std::uint64_t size = 0;  // bytes, 0 when unknown
  bool readable = false;   // false: listed by the system's word, but we may not open it
  std::string model;       // the device's model (sysfs), may be empty
  int partition = 0;       // N of a "/dev/loop0@N" entry: a partition the kernel does not map
};

// The system's volumes of our kinds, sorted by path. A volume this process may read is probed;
// one it may not is listed when the system says it holds one of our kinds (its kind and label
// are then the system's). A disk that is itself a volume has its partitions left out. *ok
// (when given) is false when the system's list of volumes cannot be read at all.
std::vector<VolumeEntry> ListVolumes(bool* ok = nullptr, const std::string& sys_block = kSysBlockDir);

}  // namespace fernquill
