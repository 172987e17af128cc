// FAT boot sector (BIOS parameter block) and the volume layout derived from it.
//
//   offset size  FAT12/16 record            FAT32 record
//   0x0B   2     bytesPerSector             bytesPerSector
//   0x0D   1     sectorsPerCluster          sectorsPerCluster
//   0x0E   2     reservedSectors            reservedSectors
//   0x10   1     numberOfFats               numberOfFats
//   0x11   2     rootEntryCount             (0 on FAT32, not read)
//   0x13   2     totalSectors16             totalSectors16
//   0x15   1     mediaDescriptor            mediaDescriptor
//   0x16   2     fatSize16                  (0 on FAT32, not read)
//   0x18   2     sectorsPerTrack            sectorsPerTrack
//   0x1A   2     numberOfHeads              numberOfHeads
//   0x1C   4     hiddenSectors              hiddenSectors
//   0x20   4     totalSectors32             totalSectors32
//   0x24   4     -                          fatSize32
//   0x28   2     -                          extFlags (bit 7: only the table of bits 0..3 is kept)
//   0x2C   4     -                          rootCluster
#pragma once

#include <cstdint>
#include <span>

namespace fernquill {

struct _tagFat12Boot {
  int bytesPerSector = 0;
  int sectorsPerCluster = 0;
  int reservedSectors = 0;
  int numberOfFats = 0;
  int rootEntryCount = 0;
  int totalSectors16 = 0;
  std::uint8_t mediaDescriptor = 0;
  int fatSize16 = 0;
  int sectorsPerTrack = 0;
  int numberOfHeads = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t totalSectors32 = 0;
};

struct _tagFat32Boot {
  int bytesPerSector = 0;
  int sectorsPerCluster = 0;
  int reservedSectors = 0;
  int numberOfFats = 0;
  int totalSectors16 = 0;
  std::uint8_t mediaDescriptor = 0;
  int sectorsPerTrack = 0;
  int numberOfHeads = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t totalSectors32 = 0;
  std::uint32_t fatSize32 = 0;
  std::uint16_t extFlags = 0;
  std::uint32_t rootCluster = 0;
};

// Which table layout a volume uses. "FAT" volumes are FAT12 or FAT16, told apart by their
// cluster count the way the FAT format itself defines it.
enum class FatType { kFat12, kFat16, kFat32 };

// Everything the engine computes from a boot record, in sectors and clusters, checked once.
struct FatGeometry {
  FatType type = FatType::kFat12;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t fatStart = 0;      // first sector of the table copy read (the first, or FAT32's active one)
  std::uint32_t fatSectors = 0;    // sectors of one table copy
  std::uint32_t fatCopies = 1;     // table copies kept alike (FAT32 may keep one only: extFlags)
  std::uint32_t rootStart = 0;     // FAT12/16: first sector of the fixed root region
  std::uint32_t rootSectors = 0;   // FAT12/16: its length; 0 on FAT32
  std::uint32_t rootCluster = 0;   // FAT32: the root's first cluster; 0 on FAT12/16
  std::uint32_t dataStart = 0;     // first sector of cluster 2
  std::uint64_t totalSectors = 0;
  std::uint32_t clusterCount = 0;  // data clusters: 2 .. clusterCount + 1
  std::uint32_t maxCluster() const { return clusterCount + 1; }
  std::uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  std::uint64_t ClusterOffset(std::uint32_t c) const {
    return (static_cast<std::uint64_t>(dataStart) + static_cast<std::uint64_t>(c - 2) * sectorsPerCluster) *
           bytesPerSector;
  }
  std::uint64_t SectorOffset(std::uint64_t s) const { return s * bytesPerSector; }
};

using BootSector = std::span<const std::byte, 512>;

// Copy the fields of the boot sector into the record, then check that the geometry can exist
// (sector size a power of two from 512 to 4096, cluster size a power of two, at least one
// table, tables and root inside the volume). False for impossible geometry; the record is
// filled either way.
bool ParseFat12Boot(BootSector sector, _tagFat12Boot* pBoot);
bool ParseFat32Boot(BootSector sector, _tagFat32Boot* pBoot);

// The layout of a parsed record; false when the record describes no possible volume.
// volume_bytes (0: unknown) additionally bounds the tables by the real size (a root cut off is left
// to the root loader, which fails on it).
bool Fat12Geometry(const _tagFat12Boot& boot, std::uint64_t volume_bytes, FatGeometry* out);
bool Fat32Geometry(const _tagFat32Boot& boot, std::uint64_t volume_bytes, FatGeometry* out);

}  // namespace fernquill
