// Partition tables on Windows: read by partition_reader.cpp from the disk's bytes, through the
// same Volume as everything else, so that a whole-disk image (or a fixed VHD) shows the
// partitions, numbers and types the Linux build shows. The system maps the partitions of its
// own disks to drive letters; "\\.\PhysicalDriveN@2" reads one that has none.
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
  std::size_t at = 0;
  int n = 0;
  if (!ParsePartitionSuffix(name, &at, &n) || Exists(name)) return false;
  const std::string base = name.substr(0, at);
  if (!Exists(base)) return false;
  *disk = base;
  *number = n;
  return true;
}

bool PartitionByNumber(const std::string& disk_path, int number, VolumeSource* out, int* error) {
  // A file's table is remembered by name, size and last write; a device's is read each time.
  if (IsDevice(disk_path)) return PartitionFromTable(disk_path, nullptr, number, out, error);
  WIN32_FILE_ATTRIBUTE_DATA a {};
  if (GetFileAttributesExW(platform::WidePath(disk_path).c_str(), GetFileExInfoStandard, &a) == 0) {
    if (error) *error = platform::ErrnoOf(GetLastError());
    return false;
  }
  const FileStamp stamp = platform::StampOf(disk_path, a);
  return PartitionFromTable(disk_path, &stamp, number, out, error);
}

}  // namespace fernquill
