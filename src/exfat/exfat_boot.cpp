#include "exfat/exfat_boot.h"

#include <cstring>
#include <vector>

#include "volume/volume.h"

namespace fernquill {

bool HasExfatName(ByteSpan sector) {
  static constexpr char kName[] = "EXFAT   ";
  return sector.size() >= 11 && std::memcmp(sector.data() + 3, kName, 8) == 0;
}

bool ParseExfatBoot(ByteSpan sector, std::uint64_t volume_bytes, ExfatGeometry* out) {
  if (sector.size() < 512 || !HasExfatName(sector)) return false;
  // 512 bytes checked above: every field below lies inside them.
  for (std::byte b : sector.subspan(0x0B, 53))
    if (b != std::byte{0}) return false;
  if (LoadU16(sector, 0x1FE) != 0xAA55) return false;
  ExfatGeometry g;
  g.volumeSectors = LoadU64(sector, 0x48);
  g.fatOffset = LoadU32(sector, 0x50);
  g.fatLength = LoadU32(sector, 0x54);
  g.heapOffset = LoadU32(sector, 0x58);
  g.clusterCount = LoadU32(sector, 0x5C);
  g.rootCluster = LoadU32(sector, 0x60);
  g.volumeFlags = LoadU16(sector, 0x6A);
  g.sectorShift = LoadU8(sector, 0x6C);
  g.clusterShift = LoadU8(sector, 0x6D);
  g.fatCount = LoadU8(sector, 0x6E);
  if (g.sectorShift < 9 || g.sectorShift > 12) return false;
  if (g.clusterShift > 25 - g.sectorShift) return false;
  if (g.fatCount != 1 && g.fatCount != 2) return false;
  if (g.clusterCount == 0 || g.clusterCount > 0xFFFFFFF5u) return false;
  // The FAT lies after the boot regions and holds an entry for every cluster (and two more).
  if (g.fatOffset < 24 || g.fatLength == 0) return false;
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g.fatLength) << g.sectorShift;
  if (fat_bytes / 4 < static_cast<std::uint64_t>(g.clusterCount) + 2) return false;
  const std::uint64_t fats_end = g.fatOffset + static_cast<std::uint64_t>(g.fatLength) * g.fatCount;
  if (g.heapOffset < fats_end) return false;
  const std::uint64_t heap_end = g.heapOffset + (static_cast<std::uint64_t>(g.clusterCount) << g.clusterShift);
  if (g.volumeSectors < heap_end) return false;
  // A volume cut short (its image or partition smaller than the boot sector says) is still
  // read as far as it goes, but its tables must be there.
  if (volume_bytes != 0 && (volume_bytes >> g.sectorShift) < fats_end) return false;
  if (!g.InHeap(g.rootCluster)) return false;
  *out = g;
  return true;
}

std::uint32_t ExfatBootChecksum(ByteSpan eleven_sectors, std::uint32_t sector_bytes) {
  std::uint32_t sum = 0;
  const std::size_t n = std::min<std::size_t>(eleven_sectors.size(), static_cast<std::size_t>(sector_bytes) * 11);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + std::to_integer<std::uint32_t>(eleven_sectors[i]);
  }
  return sum;
}

namespace {

// One region (twelve sectors from first_sector): its boot sector parses and every word of its
// checksum sector matches.
bool RegionHolds(Volume& vol, std::uint64_t first_byte, std::uint64_t volume_bytes, ExfatGeometry* out) {
  std::vector<std::byte> head(512);
  if (!ReadExact(vol, first_byte, head)) return false;
  ExfatGeometry g;
  if (!ParseExfatBoot(head, volume_bytes, &g)) return false;
  const std::size_t sb = g.sectorBytes();
  std::vector<std::byte> region(sb * 12);
  if (!ReadExact(vol, first_byte, region)) return false;
  const std::uint32_t sum = ExfatBootChecksum(ByteSpan(region).first(sb * 11), static_cast<std::uint32_t>(sb));
  ByteReader check(ByteSpan(region).subspan(sb * 11));
  for (std::size_t off = 0; off < sb; off += 4)
    if (check.u32at(off) != sum) return false;
  *out = g;
  return true;
}

}  // namespace

bool ReadExfatBootRegion(Volume& vol, ExfatGeometry* out, ExfatBootRegion* region) {
  const std::uint64_t bytes = vol.Size();
  if (RegionHolds(vol, 0, bytes, out)) {
    if (region) *region = ExfatBootRegion::kMain;
    return true;
  }
  // The backup starts at sector 12 in the volume's own sector size, which a damaged main boot
  // sector may no longer tell: each possible size is tried.
  for (std::uint32_t shift = 9; shift <= 12; ++shift) {
    ExfatGeometry g;
    if (RegionHolds(vol, std::uint64_t{12} << shift, bytes, &g) && g.sectorShift == shift) {
      *out = g;
      if (region) *region = ExfatBootRegion::kBackup;
      return true;
    }
  }
  return false;
}

}  // namespace fernquill
