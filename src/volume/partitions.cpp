/*
 * Turns a disk path and partition number into a byte window on that disk. PartitionFromTable takes
 * the table from its stamp-keyed cache or reads it, finds the number, and lets PartitionSource
 * work out the window; ParsePartitionSuffix separately splits NAME@N.
 */
#include "volume/partitions.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "volume/partition_reader.h"

namespace fernquill {

VolumeSource PartitionSource(const VolumeSource& disk, const Partition& p) {
  VolumeSource s = disk;
  s.offset = disk.offset + p.offset;
  s.length = p.length;
  // A disk length of 0 sets no limit here. Otherwise a 500-byte window at 1000 with a partition at
  // 400 of 200 bytes gives offset 1400, length 100.
  if (disk.length != 0) {
    // Never past the end of the disk's own window.
    if (p.offset >= disk.length) s.length = 0, s.offset = disk.offset + disk.length;
    else s.length = std::min(p.length, disk.length - p.offset);
  }
  return s;
}

bool ParsePartitionSuffix(const std::string& name, std::size_t* at, int* number) {
  const auto a = name.rfind('@');
  // At most four digits may follow the last '@', so n cannot overflow; leading zeros pass, @007
  // giving 7.
  if (a == std::string::npos || a == 0 || a + 1 >= name.size() || name.size() - a > 5) return false;
  int n = 0;
  for (std::size_t i = a + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10 + (name[i] - '0');
  }
  if (n == 0) return false;
  *at = a;
  *number = n;
  return true;
}

bool PartitionFromTable(const std::string& disk_path, const FileStamp* stamp, int number, VolumeSource* out,
                        int* error) {
  static std::mutex mu;
  static std::map<FileStamp, PartitionTable> cache;
  auto fail = [error](int e) {
    if (error) *error = e;
    return false;
  };
  PartitionTable table;
  bool known = false;
  if (stamp) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(*stamp);
    if (it != cache.end()) table = it->second, known = true;
  }
  if (!known) {
    // A failed read returns before the store, so the next call reads again.
    if (ReadPartitionTable(VolumeSource(disk_path), &table) != PartitionReadError::kOk) return fail(EIO);
    if (stamp) {
      std::lock_guard<std::mutex> lock(mu);
      if (cache.size() > 64) cache.clear();
      cache[*stamp] = table;
    }
  }
  for (const auto& p : table.parts) {
    if (p.number != number) continue;
    if (p.problem != PartitionProblem::kNone || p.container) return fail(EINVAL);
    *out = PartitionSource(VolumeSource(disk_path), p);
    out->path = disk_path;
    return true;
  }
  return fail(ENOENT);
}

}  // namespace fernquill
