#include "engine/probe.h"

#include <array>
#include <cstring>

#include "exfat/exfat_boot.h"
#include "exfat/exfat_label.h"
#include "fat/fat_boot.h"
#include "fat/fat_label.h"
#include "ntfs/boot.h"
#include "ntfs/volume_name.h"
#include "volume/volume_list.h"

namespace fernquill {
namespace {

using Boot = std::span<const std::byte, 512>;

bool IsNtfs(Boot boot, _tagNtfsBoot* ntfs) {
  return std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0 && ParseNtfsBoot(boot, ntfs);
}

// FAT12/16 and FAT32 geometry as the engines check it, against the volume's real size.
bool FatGeometryOf(Boot boot, std::uint64_t bytes, FatGeometry* g) {
  _tagFat12Boot f12;
  if (ParseFat12Boot(boot, &f12) && Fat12Geometry(f12, bytes, g) && g->type != FatType::kFat32) return true;
  _tagFat32Boot f32;
  return ParseFat32Boot(boot, &f32) && Fat32Geometry(f32, bytes, g);
}

// A FAT boot record that would parse but for where it lies: bigger than the volume read (an
// image cut short), or a FAT32 root cluster off the volume. Only a sector that ends in 55 AA,
// as every formatter writes it, is taken at its word so.
std::string ClaimedFatKind(Boot boot) {
  if (std::to_integer<unsigned>(boot[510]) != 0x55 || std::to_integer<unsigned>(boot[511]) != 0xAA) return {};
  _tagFat12Boot f12;
  if (ParseFat12Boot(boot, &f12)) return kKindFat;
  _tagFat32Boot f32;
  ParseFat32Boot(boot, &f32);
  f32.rootCluster = 2;
  FatGeometry g;
  return Fat32Geometry(f32, 0, &g) ? kKindFat32 : std::string();
}

bool Fat32Parses(Boot boot, std::uint64_t bytes) {
  _tagFat32Boot f32;
  FatGeometry g;
  return ParseFat32Boot(boot, &f32) && Fat32Geometry(f32, bytes, &g) && g.type == FatType::kFat32;
}

std::string LabelOf(Volume& vol, Boot boot, const std::string& kind) {
  const std::uint64_t bytes = vol.Size();
  if (kind == kKindNtfs) {
    _tagNtfsBoot ntfs;
    if (IsNtfs(boot, &ntfs)) return ReadNtfsVolumeName(vol, ntfs);
    std::array<std::byte, 512> backup {};
    return ReadNtfsBackupBoot(vol, backup) && IsNtfs(backup, &ntfs) ? ReadNtfsVolumeName(vol, ntfs) : std::string();
  }
  if (kind == kKindExfat) {
    ExfatGeometry geo;
    ExfatBootRegion region;
    return ReadExfatBootRegion(vol, &geo, &region) ? ExfatRootLabel(vol, geo) : std::string();
  }
  FatGeometry g;
  if (FatGeometryOf(boot, bytes, &g)) return FatRootLabel(vol, g);
  std::array<std::byte, 512> copy {};
  return ReadFat32BackupBoot(vol, boot, &copy) && FatGeometryOf(copy, bytes, &g) ? FatRootLabel(vol, g) : std::string();
}

}  // namespace

std::string KindOfVolume(Volume& vol, Boot boot) {
  if (HasExfatName(boot)) return kKindExfat;
  _tagNtfsBoot ntfs;
  if (IsNtfs(boot, &ntfs)) return kKindNtfs;
  FatGeometry g;
  if (FatGeometryOf(boot, vol.Size(), &g)) return g.type == FatType::kFat32 ? kKindFat32 : kKindFat;
  ExfatGeometry geo;
  ExfatBootRegion region;
  if (ReadExfatBootRegion(vol, &geo, &region)) return kKindExfat;
  std::array<std::byte, 512> backup {};
  if (ReadNtfsBackupBoot(vol, backup)) return kKindNtfs;
  std::array<std::byte, 512> copy {};
  if (ReadFat32BackupBoot(vol, boot, &copy)) return kKindFat32;
  return ClaimedFatKind(boot);
}

bool ReadFat32BackupBoot(Volume& vol, Boot boot, std::array<std::byte, 512>* out) {
  const std::uint64_t bytes = vol.Size();
  // A sector that still reads as a FAT boot record is no damaged one: a volume it describes
  // wrongly is refused by its parser, as it always was.
  if (Fat32Parses(boot, bytes) || !ClaimedFatKind(boot).empty()) return false;
  // Where the damaged sector names its copy, when that field still makes sense, then sector 6.
  const unsigned named = std::to_integer<unsigned>(boot[0x32]) | std::to_integer<unsigned>(boot[0x33]) << 8;
  std::array<unsigned, 2> sectors = {named, 6};
  for (unsigned s : sectors) {
    if (s == 0 || s >= 64) continue;
    for (std::uint64_t sector_bytes : {std::uint64_t{512}, std::uint64_t{4096}}) {
      if (!ReadExact(vol, s * sector_bytes, *out)) continue;
      const unsigned self = std::to_integer<unsigned>((*out)[0x32]) | std::to_integer<unsigned>((*out)[0x33]) << 8;
      const unsigned bps = std::to_integer<unsigned>((*out)[0x0B]) | std::to_integer<unsigned>((*out)[0x0C]) << 8;
      if (self == s && bps == sector_bytes && Fat32Parses(*out, bytes)) return true;
    }
  }
  return false;
}

bool ReadNtfsBackupBoot(Volume& vol, std::span<std::byte, 512> out) {
  const std::uint64_t size = vol.Size() & ~std::uint64_t{511};
  // The last sector, of 512 bytes or of 4096 (its first 512 hold the copy).
  for (const std::uint64_t sector : {std::uint64_t{512}, std::uint64_t{4096}}) {
    if (size < 2 * sector) continue;
    const std::uint64_t at = size - sector;
    _tagNtfsBoot ntfs;
    if (!ReadExact(vol, at, out) || !IsNtfs(out, &ntfs)) continue;
    // The copy lies at sector totalSectors, just past what the volume counts as its own; a copy
    // that puts the volume's end elsewhere is not this volume's.
    if (static_cast<std::uint64_t>(ntfs.bytesPerSector) == sector && ntfs.VolumeBytes() == at) return true;
  }
  return false;
}

VolumeProbe ProbeVolume(const VolumeSource& source) {
  VolumeProbe p;
  if (source.empty()) return p;
  auto vol = OpenVolume(source);
  std::array<std::byte, 512> boot {};
  if (!vol || !ReadBootSector(*vol, boot.data(), static_cast<int>(boot.size()))) return p;
  p.readable = true;
  p.size = vol->Size();
  p.kind = KindOfVolume(*vol, boot);
  if (!p.kind.empty()) p.label = LabelOf(*vol, boot, p.kind);
  return p;
}

}  // namespace fernquill
