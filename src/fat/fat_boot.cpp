#include "fat/fat_boot.h"

#include "util/byte_reader.h"

namespace fernquill {
namespace {

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The checks both kinds share. Sector numbers are kept in 64 bits while they are summed, so a
// damaged record cannot wrap them around.
bool CommonChecks(std::uint32_t bps, std::uint32_t spc, std::uint32_t reserved, std::uint32_t fats) {
  if (bps < 512 || bps > 4096 || !IsPowerOfTwo(bps)) return false;
  if (!IsPowerOfTwo(spc) || spc > 128) return false;
  // The boot sector itself is reserved; a table starting at sector 0 would overlay it.
  if (reserved == 0 || fats == 0) return false;
  return true;
}

std::uint64_t TotalSectors(int total16, std::uint32_t total32) {
  return total16 != 0 ? static_cast<std::uint64_t>(total16) : total32;
}

// Entries the table can hold bound the usable clusters as much as the data region does.
std::uint32_t CapByTable(std::uint64_t clusters, std::uint64_t fat_bytes, unsigned bits_per_entry) {
  std::uint64_t entries = fat_bytes * 8 / bits_per_entry;
  std::uint64_t by_table = entries >= 2 ? entries - 2 : 0;
  if (clusters > by_table) clusters = by_table;
  return static_cast<std::uint32_t>(clusters);
}

}  // namespace

bool ParseFat12Boot(BootSector sector, _tagFat12Boot* pBoot) {
  if (pBoot == nullptr) return false;
  // A boot sector is a fixed 512-byte block (its type says so): every field below lies inside it.
  _tagFat12Boot b;
  b.bytesPerSector = LoadU16(sector, 0x0B);
  b.sectorsPerCluster = LoadU8(sector, 0x0D);
  b.reservedSectors = LoadU16(sector, 0x0E);
  b.numberOfFats = LoadU8(sector, 0x10);
  b.rootEntryCount = LoadU16(sector, 0x11);
  b.totalSectors16 = LoadU16(sector, 0x13);
  b.mediaDescriptor = LoadU8(sector, 0x15);
  b.fatSize16 = LoadU16(sector, 0x16);
  b.sectorsPerTrack = LoadU16(sector, 0x18);
  b.numberOfHeads = LoadU16(sector, 0x1A);
  b.hiddenSectors = LoadU32(sector, 0x1C);
  b.totalSectors32 = LoadU32(sector, 0x20);
  *pBoot = b;
  FatGeometry g;
  return Fat12Geometry(b, 0, &g);
}

bool ParseFat32Boot(BootSector sector, _tagFat32Boot* pBoot) {
  if (pBoot == nullptr) return false;
  // A boot sector is a fixed 512-byte block (its type says so): every field below lies inside it.
  _tagFat32Boot b;
  b.bytesPerSector = LoadU16(sector, 0x0B);
  b.sectorsPerCluster = LoadU8(sector, 0x0D);
  b.reservedSectors = LoadU16(sector, 0x0E);
  b.numberOfFats = LoadU8(sector, 0x10);
  b.totalSectors16 = LoadU16(sector, 0x13);
  b.mediaDescriptor = LoadU8(sector, 0x15);
  b.sectorsPerTrack = LoadU16(sector, 0x18);
  b.numberOfHeads = LoadU16(sector, 0x1A);
  b.hiddenSectors = LoadU32(sector, 0x1C);
  b.totalSectors32 = LoadU32(sector, 0x20);
  b.fatSize32 = LoadU32(sector, 0x24);
  b.extFlags = LoadU16(sector, 0x28);
  b.rootCluster = LoadU32(sector, 0x2C);
  *pBoot = b;
  FatGeometry g;
  return Fat32Geometry(b, 0, &g);
}

bool Fat12Geometry(const _tagFat12Boot& b, std::uint64_t volume_bytes, FatGeometry* out) {
  const auto bps = static_cast<std::uint32_t>(b.bytesPerSector);
  const auto spc = static_cast<std::uint32_t>(b.sectorsPerCluster);
  if (!CommonChecks(bps, spc, static_cast<std::uint32_t>(b.reservedSectors),
                    static_cast<std::uint32_t>(b.numberOfFats)))
    return false;
  // A FAT12/16 volume needs its own table size and a fixed root region; without them the
  // record is a FAT32 one or garbage.
  if (b.fatSize16 <= 0 || b.rootEntryCount <= 0) return false;
  const std::uint64_t total = TotalSectors(b.totalSectors16, b.totalSectors32);
  const std::uint64_t root_start =
      static_cast<std::uint64_t>(b.reservedSectors) + static_cast<std::uint64_t>(b.numberOfFats) * b.fatSize16;
  const std::uint64_t root_sectors = (static_cast<std::uint64_t>(b.rootEntryCount) * 32 + bps - 1) / bps;
  const std::uint64_t data_start = root_start + root_sectors;
  if (data_start >= total || data_start > UINT32_MAX) return false;
  // The tables have to be there; a root region cut off is the root loader's failure to say.
  if (volume_bytes != 0 && root_start * bps > volume_bytes) return false;
  std::uint64_t clusters = (total - data_start) / spc;
  if (clusters == 0) return false;
  FatGeometry g;
  // The FAT format's own rule: the cluster count alone decides the entry width.
  g.type = clusters < 4085 ? FatType::kFat12 : FatType::kFat16;
  if (clusters > 65524) clusters = 65524;  // no 16-bit table can name more
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(b.fatSize16) * bps;
  g.clusterCount = CapByTable(clusters, fat_bytes, g.type == FatType::kFat12 ? 12 : 16);
  if (g.clusterCount == 0) return false;
  g.bytesPerSector = bps;
  g.sectorsPerCluster = spc;
  g.fatStart = static_cast<std::uint32_t>(b.reservedSectors);
  g.fatSectors = static_cast<std::uint32_t>(b.fatSize16);
  g.fatCopies = static_cast<std::uint32_t>(b.numberOfFats);
  g.rootStart = static_cast<std::uint32_t>(root_start);
  g.rootSectors = static_cast<std::uint32_t>(root_sectors);
  g.dataStart = static_cast<std::uint32_t>(data_start);
  g.totalSectors = total;
  if (out) *out = g;
  return true;
}

bool Fat32Geometry(const _tagFat32Boot& b, std::uint64_t volume_bytes, FatGeometry* out) {
  const auto bps = static_cast<std::uint32_t>(b.bytesPerSector);
  const auto spc = static_cast<std::uint32_t>(b.sectorsPerCluster);
  if (!CommonChecks(bps, spc, static_cast<std::uint32_t>(b.reservedSectors),
                    static_cast<std::uint32_t>(b.numberOfFats)))
    return false;
  if (b.fatSize32 == 0) return false;
  const std::uint64_t total = TotalSectors(b.totalSectors16, b.totalSectors32);
  const std::uint64_t data_start =
      static_cast<std::uint64_t>(b.reservedSectors) + static_cast<std::uint64_t>(b.numberOfFats) * b.fatSize32;
  if (data_start >= total || data_start > UINT32_MAX) return false;
  if (volume_bytes != 0 && data_start * bps > volume_bytes) return false;
  std::uint64_t clusters = (total - data_start) / spc;
  if (clusters > 0x0FFFFFF5) clusters = 0x0FFFFFF5;  // 28-bit entries, top values reserved
  FatGeometry g;
  g.type = FatType::kFat32;
  g.clusterCount = CapByTable(clusters, static_cast<std::uint64_t>(b.fatSize32) * bps, 32);
  if (g.clusterCount == 0) return false;
  if (b.rootCluster < 2 || b.rootCluster > g.maxCluster()) return false;
  g.bytesPerSector = bps;
  g.sectorsPerCluster = spc;
  g.fatStart = static_cast<std::uint32_t>(b.reservedSectors);
  g.fatSectors = b.fatSize32;
  g.fatCopies = static_cast<std::uint32_t>(b.numberOfFats);
  if ((b.extFlags & 0x80) != 0) {
    // With mirroring off only the active copy is kept up to date; the others are left as they
    // were: that copy is the table, and there is nothing to compare. An active copy the volume
    // does not have names none: the first is read, as with mirroring on.
    const std::uint32_t active = b.extFlags & 0x0F;
    if (active < g.fatCopies) g.fatStart += active * b.fatSize32;  // within data_start, checked above
    g.fatCopies = 1;
  }
  g.rootCluster = b.rootCluster;
  g.dataStart = static_cast<std::uint32_t>(data_start);
  g.totalSectors = total;
  if (out) *out = g;
  return true;
}

}  // namespace fernquill
