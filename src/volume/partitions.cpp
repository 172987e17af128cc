#include "volume/partitions.h"

#include <algorithm>

namespace fernquill {

VolumeSource PartitionSource(const VolumeSource& disk, const Partition& p) {
  VolumeSource s = disk;
  s.offset = disk.offset + p.offset;
  s.length = p.length;
  if (disk.length != 0) {
    // Never past the end of the disk's own window.
    if (p.offset >= disk.length) s.length = 0, s.offset = disk.offset + disk.length;
    else s.length = std::min(p.length, disk.length - p.offset);
  }
  return s;
}

}  // namespace fernquill
