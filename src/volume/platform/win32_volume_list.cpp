// The drive letters of Windows as volume candidates: fixed, removable and RAM drives. What a
// drive holds is the volume probe's to say (engine/probe.h), by its boot sector; the system's
// file-system name, which can name a volume by its mount rather than by what it holds, is
// kept only for a drive this process may not open.
#include <cwchar>

#include <windows.h>

#include "volume/platform/platform.h"
#include "volume/platform/win32_text.h"
#include "volume/volume_list.h"

namespace fernquill {

std::vector<VolumeCandidate> ListVolumeCandidates(bool* ok, const std::string&) {
  std::vector<VolumeCandidate> out;
  const DWORD mask = GetLogicalDrives();
  if (ok) *ok = mask != 0;
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const std::wstring root = std::wstring(1, letter) + L":\\";
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_RAMDISK) continue;
    VolumeCandidate c;
    c.path = std::string("\\\\.\\") + static_cast<char>('A' + i) + ":";
    c.source = VolumeSource(c.path);
    int err = 0;
    if (auto vol = platform::OpenPathVolume(c.path, &err)) {
      c.readable = true;
      c.size = vol->Size();
    }
    wchar_t name[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) {
      c.system_label = platform::Narrow(name, std::wcslen(name));
      // Reading a drive needs an administrator: one we may not open is listed by the system's word.
      const std::string sys = platform::Narrow(fs, std::wcslen(fs));
      if (sys == kKindFat || sys == kKindFat32 || sys == kKindNtfs) c.system_kind = sys;
      if (sys == "EXFAT" || sys == kKindExfat) c.system_kind = kKindExfat;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string DeviceModel(const std::string&) { return {}; }

}  // namespace fernquill
