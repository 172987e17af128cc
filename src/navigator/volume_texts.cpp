/*
 * Builds the display texts of volumes and partitions and the messages for a choice that names no
 * volume. The line builders append their parts through Add, which skips empty ones, so unknown
 * facts leave no stray separator. DiskVolumeName gives the name to open and DiskVolumeText the
 * description; the image entries and the partition lists in PickMessage pair the two.
 */
#include "navigator/volume_texts.h"

#include "navigator/messages.h"
#include "volume/platform/platform.h"

#include <cstdio>

namespace fernquill {
namespace {

constexpr const char* kSep = " · ";

void Add(std::string* out, const std::string& part) {
  if (part.empty()) return;
  if (!out->empty()) *out += kSep;
  *out += part;
}

// Names for the partition types met most; others are shown as the table has them.
std::string TypeText(const std::string& scheme, const std::string& type) {
  // The GUIDs are compared as exact text, so type must arrive in lower case with hyphens; anything
  // else falls through to the raw type.
  if (scheme == "gpt") {
    static const struct {
      const char* guid;
      const char* name;
    } kNames[] = {
        {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "基本数据分区"},
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI 系统分区"},
        {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft 保留分区"},
        {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Windows 恢复分区"},
        {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux 文件系统"},
        {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux 交换分区"},
    };
    for (const auto& n : kNames)
      if (type == n.guid) return n.name;
  }
  return type.empty() ? std::string() : "类型 " + type;
}

}  // namespace

std::string VolumeSizeText(std::uint64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes);
  int u = 0;
  // Stops at PB, the last unit, so larger values just grow there. 1536 bytes is divided once and
  // gives "1.5 KB".
  while (v >= 1024 && u < 5) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

std::string VolumeEntryText(const VolumeEntry& v) {
  std::string out = v.path;
  Add(&out, v.model);
  // A size of 0 counts as unknown and is left out.
  if (v.size != 0) Add(&out, VolumeSizeText(v.size));
  Add(&out, v.kind);
  Add(&out, v.label);
  if (!v.readable) Add(&out, "无读取权限");
  return out;
}

std::string DiskVolumeName(const DiskInfo& d, const DiskVolume& v) {
  // Partition 0 stands for the whole disk or image, which opens by its plain path; partition 2 of
  // disk.img becomes "disk.img@2".
  return v.partition == 0 ? d.path : d.path + "@" + std::to_string(v.partition);
}

std::string DiskVolumeText(const DiskInfo& d, const DiskVolume& v) {
  std::string out = platform::BaseName(d.path);
  Add(&out, d.format);
  if (v.partition != 0) Add(&out, "分区 " + std::to_string(v.partition));
  // The first fact that applies wins: container, then the recognised kind, then the type from the
  // partition table, which a whole disk lacks.
  if (v.container) {
    Add(&out, "扩展分区");
  } else if (!v.kind.empty()) {
    Add(&out, v.kind);
  } else if (v.partition != 0) {
    Add(&out, TypeText(d.scheme, v.type));
  }
  if (v.size != 0) Add(&out, VolumeSizeText(v.size));
  Add(&out, v.label);
  // A fault in the table outranks an unrecognised format, so one reason at most is shown; a
  // container without a fault gets none.
  if (v.problem == PartitionProblem::kOutside) Add(&out, "超出磁盘末尾，不扫描");
  else if (v.problem == PartitionProblem::kOverlap) Add(&out, "与其他分区重叠，不扫描");
  else if (!v.container && v.kind.empty()) Add(&out, "不能识别的格式，不扫描");
  return out;
}

std::vector<DriveEntry> ImageDriveEntries(const std::string& path) {
  std::vector<DriveEntry> out;
  DiskInfo d;
  // An image that cannot be inspected still gets one entry under its own path, so the result is
  // never empty.
  if (InspectDisk(path, &d) != DiskError::kOk) return {{path, platform::BaseName(path)}};
  for (const auto& v : d.volumes)
    if (v.usable()) out.push_back({DiskVolumeName(d, v), DiskVolumeText(d, v)});
  if (out.empty()) out.push_back({path, platform::BaseName(path)});
  return out;
}

std::string PickMessage(const Pick& pick, const std::string& given) {
  const DiskInfo& d = pick.disk;
  // Falls back on the name as given when the disk's path was not filled in.
  const std::string name = d.path.empty() ? given : d.path;
  // One line per partition, starting with the name that opens it; usable_only limits the list to
  // partitions that can be chosen.
  auto list = [&d](bool usable_only) {
    std::string s;
    for (const auto& v : d.volumes) {
      if (usable_only && !v.usable()) continue;
      s += "\n  " + DiskVolumeName(d, v) + "    " + DiskVolumeText(d, v);
    }
    return s;
  };
  const std::string n = std::to_string(pick.partition);
  switch (pick.error) {
    case PickError::kOk: return {};
    case PickError::kOpen: return "无法打开" + name + "或读取其分区表!";
    case PickError::kImageFormat: return LinuxOnlyImageMessage(d.format);
    case PickError::kNoTable: return name + "没有分区表，不能选择分区 " + n + "。";
    case PickError::kNoSuchPartition: return name + "没有分区 " + n + "。分区：" + list(false);
    case PickError::kBadPartition: {
      // Past the end of the disk is the default reason; it changes only if the chosen partition is
      // marked as overlapping.
      std::string why = "超出磁盘末尾";
      for (const auto& v : d.volumes)
        if (v.partition == pick.partition && v.problem == PartitionProblem::kOverlap) why = "与其他分区重叠";
      return "分区表错误：" + name + "的分区 " + n + why + "，不读取。分区：" + list(false);
    }
    case PickError::kContainer: return "分区 " + n + " 是扩展分区，其中的逻辑分区可以分别扫描：" + list(true);
    case PickError::kSeveral: return name + "有多个可扫描的分区，请用 " + name + "@N 或 --partition N 选择一个：" + list(true);
    case PickError::kNoneUsable: return name + "的分区中没有可扫描的 FAT、NTFS 或 exFAT 卷：" + list(false);
    case PickError::kTwoNumbers: return "分区号给了两次且不一致: " + given + " 与 --partition " + n;
  }
  // Reached only by a value outside the cases above.
  return {};
}

}  // namespace fernquill
