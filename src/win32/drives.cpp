// What the system has to scan, asked of Windows: the drive letters (fixed, removable, RAM),
// the volumes mounted under no letter, and the physical disks with the partitions their tables
// hold. Each is probed by our own parsers; the rows, their order and their texts are
// navigator/drive_list.h's to make. Only the questions to the system are here.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "dialog.h"
#include "disks/disks.h"
#include "engine/probe.h"
#include "navigator/drive_list.h"
#include "navigator/volume_texts.h"

namespace fernquill::win32 {
namespace {

// A handle that may only ask the device about itself: no read right is needed for that, so the
// model and the kind of medium are known even of a drive this user may not read.
struct QueryHandle {
  HANDLE h;
  explicit QueryHandle(const std::wstring& path)
      : h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      0, nullptr)) {}
  ~QueryHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

struct DeviceFacts {
  bool answered = false;
  bool removable = false;  // removable media, or a disk on USB (which calls itself fixed)
  std::string model;
  std::uint64_t size = 0;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t from = 0;
  while (from < s.size() && s[from] == ' ') ++from;
  return s.substr(from);
}

DeviceFacts AskDevice(const std::wstring& path) {
  DeviceFacts f;
  QueryHandle q(path);
  if (!q.ok()) return f;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<BYTE> buf(4096);
  DWORD got = 0;
  if (DeviceIoControl(q.h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buf.data(),
                      static_cast<DWORD>(buf.size()), &got, nullptr) &&
      got >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    f.answered = true;
    const auto* desc = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf.data());
    f.removable = desc->RemovableMedia != FALSE || desc->BusType == BusTypeUsb || desc->BusType == BusTypeSd ||
                  desc->BusType == BusTypeMmc;
    // Offsets into the same buffer; 0 when the device names no such part.
    const auto text_at = [&](DWORD off) {
      if (off == 0 || off >= got) return std::string();
      const char* s = reinterpret_cast<const char*>(buf.data()) + off;
      return Trimmed(std::string(s, strnlen(s, got - off)));
    };
    const std::string vendor = text_at(desc->VendorIdOffset), product = text_at(desc->ProductIdOffset);
    f.model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
  }
  GET_LENGTH_INFORMATION len{};
  if (DeviceIoControl(q.h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &len, sizeof len, &got, nullptr))
    f.size = static_cast<std::uint64_t>(len.Length.QuadPart);
  return f;
}

// Our probe's word on a volume; for one we may not read, the system's file-system name and label.
void Probe(FoundDrive* f, const std::wstring& root) {
  const VolumeProbe p = ProbeVolume(VolumeSource(f->path));
  f->readable = p.readable;
  f->kind = p.kind;
  f->label = p.label;
  if (p.size != 0) f->size = p.size;
  if (root.empty()) return;
  wchar_t name[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
  if (GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) {
    if (f->label.empty()) f->label = Narrow(name, std::wcslen(name));
    if (!f->readable) f->system_kind = Narrow(fs, std::wcslen(fs));
  }
}

bool Scannable(UINT type) { return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK; }

void FindLetters(std::vector<FoundDrive>* out, bool* listed) {
  const DWORD mask = GetLogicalDrives();
  if (mask == 0) *listed = false;
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const std::wstring root = std::wstring(1, letter) + L":\\";
    const UINT type = GetDriveTypeW(root.c_str());
    if (!Scannable(type)) continue;
    FoundDrive f;
    f.type = FoundDrive::Type::kLetter;
    f.letter = static_cast<char>('A' + i);
    f.path = std::string("\\\\.\\") + f.letter + ":";
    const DeviceFacts facts = AskDevice(Wide(f.path));
    f.removable = type == DRIVE_REMOVABLE || facts.removable;
    f.size = facts.size;
    Probe(&f, root);
    out->push_back(std::move(f));
  }
}

// Volumes the system mounts under no letter (a recovery partition, a volume whose letter was
// taken away); those with a letter are already listed by it.
void FindVolumesWithoutLetter(std::vector<FoundDrive>* out) {
  wchar_t name[MAX_PATH + 1] = {};
  HANDLE find = FindFirstVolumeW(name, MAX_PATH + 1);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring volume = name;  // "\\?\Volume{…}\"
    if (volume.size() < 6 || volume.back() != L'\\' || !Scannable(GetDriveTypeW(volume.c_str()))) continue;
    wchar_t paths[1024] = {};
    DWORD need = 0;
    if (GetVolumePathNamesForVolumeNameW(volume.c_str(), paths, 1024, &need) && paths[0] != L'\0') continue;
    FoundDrive f;
    f.type = FoundDrive::Type::kVolume;
    f.path = Narrow(volume.substr(0, volume.size() - 1));
    const DeviceFacts facts = AskDevice(Wide(f.path));
    f.removable = facts.removable;
    f.size = facts.size;
    Probe(&f, volume);
    out->push_back(std::move(f));
  } while (FindNextVolumeW(find, name, MAX_PATH + 1));
  FindVolumeClose(find);
}

// \\.\PhysicalDrive0 on, until a run of numbers answers nothing (numbers of disks pulled out
// stay free, so a gap is no end).
void FindDisks(std::vector<FoundDrive>* out) {
  int missing = 0;
  for (int n = 0; n < 64 && missing < 8; ++n) {
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(n);
    const DeviceFacts facts = AskDevice(Wide(path));
    if (!facts.answered && facts.size == 0) {
      ++missing;
      continue;
    }
    missing = 0;
    FoundDrive disk;
    disk.type = FoundDrive::Type::kDisk;
    disk.disk = n;
    disk.path = path;
    disk.removable = facts.removable;
    disk.model = facts.model;
    disk.size = facts.size;
    DiskInfo info;
    disk.readable = InspectDisk(path, &info) == DiskError::kOk;
    if (disk.readable && info.scheme.empty() && info.volumes.size() == 1) {
      // No partition table: the disk is itself the volume.
      disk.kind = info.volumes[0].kind;
      disk.label = info.volumes[0].label;
    }
    out->push_back(disk);
    if (!disk.readable || info.scheme.empty()) continue;
    for (const DiskVolume& v : info.volumes) {
      if (v.container || v.problem != PartitionProblem::kNone) continue;
      FoundDrive p;
      p.type = FoundDrive::Type::kPartition;
      p.disk = n;
      p.partition = v.partition;
      p.path = DiskVolumeName(info, v);
      p.removable = disk.removable;
      p.size = v.size;
      p.kind = v.kind;
      p.label = v.label;
      p.readable = true;
      out->push_back(std::move(p));
    }
  }
}

}  // namespace

std::vector<DriveItem> FindSystemDrives(bool* listed) {
  *listed = true;
  std::vector<FoundDrive> found;
  FindLetters(&found, listed);
  FindVolumesWithoutLetter(&found);
  FindDisks(&found);
  std::vector<DriveItem> out;
  for (DriveRow& r : DriveRows(std::move(found))) out.emplace_back(std::move(r.name), std::move(r.text));
  return out;
}

}  // namespace fernquill::win32
