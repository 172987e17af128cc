// The volume list on Windows: drive letters whose boot sector is FAT, FAT32, NTFS or exFAT. The kind
// is decided by the boot sector, never by the system's file-system name, which can name a
// volume by its mount rather than by what it holds.
#include <algorithm>
#include <array>
#include <cstring>

#include <windows.h>

#include "util/text.h"
#include "volume/platform/platform.h"
#include "volume/platform/win32_text.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

std::uint16_t U16(const std::array<std::byte, 512>& b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}
bool Pow2(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

std::string Text(const std::array<std::byte, 512>& b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

// The kind a boot sector claims, and its label where the boot sector keeps one (FAT).
std::string KindOfBootSector(const std::array<std::byte, 512>& b, std::string* label) {
  if (Text(b, 3, 8) == "NTFS    ") return kKindNtfs;
  if (Text(b, 3, 8) == "EXFAT   ") return kKindExfat;
  const unsigned bps = U16(b, 11), spc = std::to_integer<unsigned>(b[13]);
  const unsigned reserved = U16(b, 14), fats = std::to_integer<unsigned>(b[16]);
  if (!Pow2(bps) || bps < 512 || bps > 4096 || !Pow2(spc) || reserved == 0 || fats == 0) return {};
  const bool fat32 = U16(b, 22) == 0;
  const std::size_t sig = fat32 ? 66 : 38;
  if (label && std::to_integer<unsigned>(b[sig]) == 0x29) {
    std::string l = TrimRightSpaces(Cp936ToUtf8(Text(b, sig + 5, 11)));
    *label = l == "NO NAME" ? std::string() : l;
  }
  return fat32 ? kKindFat32 : kKindFat;
}

}  // namespace

std::string ProbeFsKind(const std::string& path, std::string* label, std::uint64_t offset, std::uint64_t length) {
  VolumeSource source(path);
  source.offset = offset;
  source.length = length;
  auto vol = OpenWholeVolume(source);
  std::array<std::byte, 512> boot {};
  if (!vol || !ReadExact(*vol, 0, boot)) return {};
  return KindOfBootSector(boot, label);
}

std::vector<VolumeEntry> ListVolumes(bool* ok, const std::string&) {
  std::vector<VolumeEntry> out;
  const DWORD mask = GetLogicalDrives();
  if (ok) *ok = mask != 0;
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const std::wstring root = std::wstring(1, letter) + L":\\";
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_RAMDISK) continue;
    VolumeEntry e;
    e.path = std::string("\\\\.\\") + static_cast<char>('A' + i) + ":";
    int err = 0;
    auto vol = platform::OpenPathVolume(e.path, &err);
    wchar_t name[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    const bool info = GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, fs, MAX_PATH + 1);
    if (vol) {
      std::array<std::byte, 512> boot {};
      if (!ReadExact(*vol, 0, boot)) continue;
      e.kind = KindOfBootSector(boot, &e.label);
      e.size = vol->Size();
      e.readable = true;
    } else if (info) {
      // Not ours to open (reading a drive needs an administrator): listed by the system's word.
      const std::string sys = platform::Narrow(fs, std::wcslen(fs));
      if (sys == kKindFat || sys == kKindFat32 || sys == kKindNtfs) e.kind = sys;
      if (sys == "EXFAT" || sys == kKindExfat) e.kind = kKindExfat;
    }
    if (e.kind.empty()) continue;
    if (e.label.empty() && info) e.label = platform::Narrow(name, std::wcslen(name));
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const VolumeEntry& a, const VolumeEntry& b) { return a.path < b.path; });
  return out;
}

std::string DeviceModel(const std::string&) { return {}; }

}  // namespace fernquill
