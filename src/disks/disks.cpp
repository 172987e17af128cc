#include "disks/disks.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "engine/probe.h"
#include "volume/image_formats.h"

namespace fernquill {
namespace {

// A first sector that names a file system in its own fields (NTFS's and exFAT's OEM name, the
// FAT type strings), whatever the partition prober made of it: a volume's boot sector, damaged
// perhaps, not a table.
bool BootSectorNamesFileSystem(const VolumeSource& disk) {
  auto vol = OpenVolume(disk);
  std::array<std::byte, 512> s {};
  if (!vol || !ReadExact(*vol, 0, s)) return false;
  auto at = [&s](std::size_t offset, const char* text) { return std::memcmp(s.data() + offset, text, std::strlen(text)) == 0; };
  return at(3, "NTFS    ") || at(3, "EXFAT   ") || at(0x36, "FAT12   ") || at(0x36, "FAT16   ") ||
         at(0x36, "FAT     ") || at(0x52, "FAT32   ");
}

}  // namespace

DiskError InspectDisk(const std::string& path, DiskInfo* out) {
  *out = {};
  out->path = path;
  out->format = ImageFormatName(ImageFormatOf(path));
  const VolumeSource disk(path);
  int error = 0;
  auto vol = OpenVolume(disk, &error);
  if (!vol) return error == ENOTSUP && !out->format.empty() ? DiskError::kImageFormat : DiskError::kOpen;
  out->size = vol->Size();
  vol.reset();
  PartitionTable table;
  switch (ReadPartitionTable(disk, &table)) {
    case PartitionReadError::kOk: break;
    case PartitionReadError::kOpen: return DiskError::kOpen;
    case PartitionReadError::kRead: return DiskError::kRead;
  }
  out->scheme = table.scheme;
  const bool raw = out->format.empty();
  if (table.scheme.empty()) {
    DiskVolume v;
    v.source = disk;
    v.size = out->size;
    const VolumeProbe probe = ProbeVolume(disk);
    v.kind = probe.kind;
    if (raw) v.label = probe.label;
    out->volumes.push_back(std::move(v));
    return DiskError::kOk;
  }
  for (const auto& p : table.parts) {
    DiskVolume v;
    v.partition = p.number;
    v.source = PartitionSource(disk, p);
    v.size = p.length;
    v.type = p.type;
    v.name = p.name;
    v.container = p.container;
    v.problem = p.problem;
    // A partition the table puts where it cannot be is never read.
    if (!v.container && v.problem == PartitionProblem::kNone) {
      const VolumeProbe probe = ProbeVolume(v.source);
      v.kind = probe.kind;
      if (raw) v.label = probe.label;
    }
    out->volumes.push_back(std::move(v));
  }
  return DiskError::kOk;
}

Pick PickVolume(const std::string& name, int partition) {
  Pick pick;
  std::string path = name;
  int at = 0;
  if (SplitPartitionSuffix(name, &path, &at)) {
    if (partition != 0 && partition != at) {
      pick.error = PickError::kTwoNumbers;
      return pick;
    }
    partition = at;
  }
  pick.partition = partition;
  const DiskError inspected = InspectDisk(path, &pick.disk);
  if (inspected == DiskError::kImageFormat) {
    pick.error = PickError::kImageFormat;
    return pick;
  }
  if (inspected != DiskError::kOk) {
    // Left to the engine, which names the failure as it always does.
    if (partition == 0) {
      pick.source = VolumeSource(path);
      return pick;
    }
    pick.error = PickError::kOpen;
    return pick;
  }
  const DiskInfo& d = pick.disk;
  if (d.scheme.empty()) {
    if (partition != 0) {
      pick.error = PickError::kNoTable;
      return pick;
    }
    pick.source = VolumeSource(path);
    return pick;
  }
  if (partition != 0) {
    for (const auto& v : d.volumes) {
      if (v.partition != partition) continue;
      if (v.container) pick.error = PickError::kContainer;
      else if (v.problem != PartitionProblem::kNone) pick.error = PickError::kBadPartition;
      else pick.source = v.source;  // an unknown boot sector is for the engine to name
      return pick;
    }
    pick.error = PickError::kNoSuchPartition;
    return pick;
  }
  const DiskVolume* only = nullptr;
  int usable = 0;
  for (const auto& v : d.volumes) {
    if (!v.usable()) continue;
    ++usable;
    only = &v;
  }
  if (usable == 0 && BootSectorNamesFileSystem(VolumeSource(path))) {
    // What the prober read as a table is the boot sector of a volume it could not accept: the
    // engine names what is wrong with it, as it does for the same image in the window.
    pick.source = VolumeSource(path);
  } else if (usable == 0) {
    pick.error = PickError::kNoneUsable;
  } else if (usable > 1) {
    pick.error = PickError::kSeveral;
  } else {
    pick.source = only->source;
    pick.partition = only->partition;
  }
  return pick;
}

}  // namespace fernquill
