#include "navigator/drive_list.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "navigator/volume_texts.h"

namespace fernquill {
namespace {

void Add(std::string* out, const std::string& part) {
  if (part.empty()) return;
  if (!out->empty()) *out += " · ";
  *out += part;
}

const char* MediaText(bool removable) { return removable ? "可移动磁盘" : "本地磁盘"; }

// What the volume holds, as far as anyone can tell: our probe's kind; for one we read but know
// nothing of, that the deep scan can still read it; for one we may not read, the system's word.
void AddContents(std::string* out, const FoundDrive& f) {
  if (!f.kind.empty()) {
    Add(out, f.kind);
  } else if (f.readable) {
    Add(out, "格式未知或已损坏，可深度扫描");
  } else {
    Add(out, f.system_kind);
  }
  Add(out, f.label);
  if (!f.readable) Add(out, "无读取权限");
}

std::string RowText(const FoundDrive& f) {
  std::string out;
  switch (f.type) {
    case FoundDrive::Type::kLetter:
      out = std::string(1, f.letter) + ":\\";
      Add(&out, MediaText(f.removable));
      if (f.size != 0) Add(&out, VolumeSizeText(f.size));
      AddContents(&out, f);
      break;
    case FoundDrive::Type::kVolume:
      out = "无盘符的卷";
      if (f.size != 0) Add(&out, VolumeSizeText(f.size));
      AddContents(&out, f);
      Add(&out, f.path);
      break;
    case FoundDrive::Type::kDisk:
      out = "磁盘 " + std::to_string(f.disk);
      Add(&out, f.model);
      Add(&out, MediaText(f.removable));
      if (f.size != 0) Add(&out, VolumeSizeText(f.size));
      // A disk without a partition table may itself be a volume.
      if (!f.kind.empty()) Add(&out, f.kind);
      Add(&out, f.label);
      if (!f.readable) Add(&out, "无读取权限");
      break;
    case FoundDrive::Type::kPartition:
      // Under its disk, set in.
      out = "    磁盘 " + std::to_string(f.disk) + " 分区 " + std::to_string(f.partition);
      if (f.size != 0) Add(&out, VolumeSizeText(f.size));
      AddContents(&out, f);
      break;
  }
  return out;
}

// Where a row stands: removable before fixed; letters, then volumes without one, then disks
// with their partitions after them.
auto OrderKey(const FoundDrive& f) {
  const int section = f.type == FoundDrive::Type::kLetter ? 0 : f.type == FoundDrive::Type::kVolume ? 1 : 2;
  const int within = f.type == FoundDrive::Type::kLetter ? std::toupper(static_cast<unsigned char>(f.letter))
                     : f.type == FoundDrive::Type::kVolume ? 0
                                                           : f.disk;
  const int sub = f.type == FoundDrive::Type::kPartition ? f.partition : f.type == FoundDrive::Type::kDisk ? -1 : 0;
  return std::make_tuple(f.removable ? 0 : 1, section, within, sub);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::vector<DriveRow> DriveRows(std::vector<FoundDrive> found) {
  // A disk's partitions follow it even when the system calls the disk fixed and a partition
  // removable (or the other way): they take the disk's place.
  for (FoundDrive& f : found) {
    if (f.type != FoundDrive::Type::kPartition) continue;
    for (const FoundDrive& d : found)
      if (d.type == FoundDrive::Type::kDisk && d.disk == f.disk) f.removable = d.removable;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundDrive& a, const FoundDrive& b) { return OrderKey(a) < OrderKey(b); });
  std::vector<DriveRow> rows;
  rows.reserve(found.size());
  for (const FoundDrive& f : found) rows.push_back({f.path, RowText(f), DriveShownName(f.path)});
  return rows;
}

std::string DriveShownName(const std::string& name) {
  std::string rest = name;
  if (StartsWith(rest, "\\\\.\\") || StartsWith(rest, "\\\\?\\")) rest = rest.substr(4);
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':' &&
      (rest.size() == 2 || (rest.size() == 3 && (rest[2] == '\\' || rest[2] == '/'))))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0]))));
  if (name.size() > 4 && StartsWith(name, "\\\\.\\")) {
    std::string lower;
    for (char c : rest) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (StartsWith(lower, "physicaldrive")) {
      const std::string number = rest.substr(13);
      const std::size_t at = number.find('@');
      const std::string disk = number.substr(0, at);
      if (AllDigits(disk)) {
        if (at == std::string::npos) return "磁盘" + disk;
        if (AllDigits(number.substr(at + 1))) return "磁盘" + disk + "分区" + number.substr(at + 1);
      }
    }
  }
  return name;
}

}  // namespace fernquill
