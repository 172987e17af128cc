// The exFAT boot region: the main boot sector and its checksum sector, and the backup copy of
// both twelve sectors further on.
//
//   boot sector                   the main region is sectors 0..11, the backup 12..23
//   0x03   8   "EXFAT   "         0x00 boot sector
//   0x0B  53   all zero           0x01..0x08 extended boot sectors
//   0x40   8   partition offset   0x09 OEM parameters, 0x0A reserved
//   0x48   8   volume length      0x0B checksum sector: the checksum of sectors 0..10,
//   0x50   4   FAT offset              repeated as 32-bit words
//   0x54   4   FAT length         (sector counts)
//   0x58   4   cluster heap offset
//   0x5C   4   cluster count
//   0x60   4   root directory's first cluster
//   0x6A   2   volume flags (bit 0: the second FAT is the active one)
//   0x6C   1   log2 of bytes per sector (9..12)
//   0x6D   1   log2 of sectors per cluster (cluster ≤ 32 MiB)
//   0x6E   1   number of FATs (1, or 2 on TexFAT)
//   0x1FE  2   0xAA55
#pragma once

#include <cstdint>
#include <span>

#include "util/byte_reader.h"

namespace fernquill {

class Volume;

struct ExfatGeometry {
  std::uint32_t sectorShift = 9;
  std::uint32_t clusterShift = 0;  // log2 of sectors per cluster
  std::uint64_t volumeSectors = 0;
  std::uint32_t fatOffset = 0;     // sectors
  std::uint32_t fatLength = 0;     // sectors of one FAT
  std::uint32_t heapOffset = 0;    // sector of cluster 2
  std::uint32_t clusterCount = 0;  // clusters 2 .. clusterCount + 1
  std::uint32_t rootCluster = 0;
  std::uint16_t volumeFlags = 0;
  std::uint8_t fatCount = 1;

  std::uint32_t sectorBytes() const { return std::uint32_t{1} << sectorShift; }
  std::uint32_t clusterBytes() const { return std::uint32_t{1} << (sectorShift + clusterShift); }
  std::uint32_t maxCluster() const { return clusterCount + 1; }
  bool InHeap(std::uint64_t c) const { return c >= 2 && c <= maxCluster(); }
  std::uint64_t ClusterOffset(std::uint32_t c) const {
    return (static_cast<std::uint64_t>(heapOffset) << sectorShift) +
           (static_cast<std::uint64_t>(c - 2) << (sectorShift + clusterShift));
  }
  // Byte offset of the FAT in use (the second one when the volume flags say so).
  std::uint64_t FatByteOffset() const {
    const std::uint64_t active = (fatCount == 2 && (volumeFlags & 1)) ? 1 : 0;
    return (static_cast<std::uint64_t>(fatOffset) + active * fatLength) << sectorShift;
  }
};

// Whether a sector carries the exFAT name at 3 (the cheap test that picks the engine).
bool HasExfatName(ByteSpan sector);

// Parses and checks a boot sector: the name, the zero field, the signature and a geometry that
// can exist (the FAT and the cluster heap inside the volume, the root inside the heap).
// volume_bytes (0: unknown): the volume's real size, which must hold the tables at least (the
// heap may be cut short).
bool ParseExfatBoot(ByteSpan sector, std::uint64_t volume_bytes, ExfatGeometry* out);

// The boot checksum over sectors 0..10 of a region (11 sectors of sector_bytes): every byte
// but the volume flags (106, 107) and the percent in use (112) of the first sector.
std::uint32_t ExfatBootChecksum(ByteSpan eleven_sectors, std::uint32_t sector_bytes);

// Which boot region a volume was opened by.
enum class ExfatBootRegion : std::uint8_t {
  kMain,    // the main region, its checksum holds
  kBackup,  // the main region was damaged (checksum or boot sector); the backup's holds
};

// Reads the main boot region and checks its checksum; when the checksum or the boot sector
// fails, reads the backup region instead. False when neither region gives a good geometry.
bool ReadExfatBootRegion(Volume& vol, ExfatGeometry* out, ExfatBootRegion* region);

}  // namespace fernquill
