// Partition tables on Windows: read by partition_reader.cpp from the disk's bytes, through the
// same Volume as everything else, so that a whole-disk image (or a fixed VHD) shows the
// partitions, numbers and types the Linux build shows. The system maps the partitions of its
// own disks to drive letters; "\\.\PhysicalDriveN@2" reads one that has none.
#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>

#include <windows.h>

#include "volume/partition_reader.h"
#include "volume/partitions.h"
#include "volume/platform/platform.h"
#include "volume/platform/win32_text.h"

namespace fernquill {
namespace {

bool IsDevice(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0; }

// A file, folder or device answers to the name. Devices have no attributes to ask for: they
// answer when they open.
bool Exists(const std::string& path) {
  if (GetFileAttributesW(platform::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return IsDevice(path) && OpenWholeVolume(VolumeSource(path)) != nullptr;
}

}  // namespace

PartitionReadError ReadPartitionTable(const VolumeSource& disk, PartitionTable* out) {
  *out = {};
  auto vol = OpenWholeVolume(disk);
  if (!vol) return PartitionReadError::kOpen;
  return ReadTableOfDisk(*vol, out);
}

bool SplitPartitionSuffix(const std::string& name, std::string* disk, int* number) {
  const auto at = name.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 >= name.size() || name.size() - at > 5) return false;
  int n = 0;
  for (std::size_t i = at + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10 + (name[i] - '0');
  }
  if (n == 0 || Exists(name)) return false;
  const std::string base = name.substr(0, at);
  if (!Exists(base)) return false;
  *disk = base;
  *number = n;
  return true;
}

bool PartitionByNumber(const std::string& disk_path, int number, VolumeSource* out, int* error) {
  // A file's table is remembered by name, size and last write; a device's is read each time.
  using Key = std::tuple<std::string, DWORD, DWORD, DWORD, DWORD>;
  static std::mutex mu;
  static std::map<Key, PartitionTable> cache;
  auto fail = [error](int e) {
    if (error) *error = e;
    return false;
  };
  WIN32_FILE_ATTRIBUTE_DATA a {};
  const bool file = !IsDevice(disk_path) &&
                    GetFileAttributesExW(platform::WidePath(disk_path).c_str(), GetFileExInfoStandard, &a) != 0;
  if (!file && !IsDevice(disk_path)) return fail(platform::ErrnoOf(GetLastError()));
  const Key key{disk_path, a.nFileSizeHigh, a.nFileSizeLow, a.ftLastWriteTime.dwHighDateTime,
                a.ftLastWriteTime.dwLowDateTime};
  PartitionTable table;
  bool known = false;
  if (file) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) table = it->second, known = true;
  }
  if (!known) {
    if (ReadPartitionTable(VolumeSource(disk_path), &table) != PartitionReadError::kOk) return fail(EIO);
    if (file) {
      std::lock_guard<std::mutex> lock(mu);
      if (cache.size() > 64) cache.clear();
      cache[key] = table;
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
