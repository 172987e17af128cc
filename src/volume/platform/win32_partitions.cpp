// Partition tables on Windows: not read in this release. The system maps the partitions of
// its disks to drive letters itself, and a disk image is read as one volume.
#include <cerrno>

#include "volume/partitions.h"

namespace fernquill {

PartitionReadError ReadPartitionTable(const VolumeSource& disk, PartitionTable* out) {
  *out = {};
  return OpenWholeVolume(disk) ? PartitionReadError::kOk : PartitionReadError::kOpen;
}

bool SplitPartitionSuffix(const std::string&, std::string*, int*) { return false; }

bool PartitionByNumber(const std::string&, int, VolumeSource*, int* error) {
  if (error) *error = ENOENT;
  return false;
}

}  // namespace fernquill
