// NTFS geometry from the boot sector, and the two readers that work in its units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "volume/volume.h"

namespace fernquill {

struct _tagNtfsBoot {
  std::string oemId;  // the eight bytes at 0x03 as stored, normally "NTFS    "
  int bytesPerSector = 0;
  int sectorsPerCluster = 0;
  int reservedSectors = 0;
  std::uint8_t mediaDescriptor = 0;
  int sectorsPerTrack = 0;
  int numberOfHeads = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint64_t totalSectors = 0;
  std::uint64_t mftLcn = 0;
  std::uint64_t mftMirrLcn = 0;
  std::uint32_t clustersPerFileRecord = 0;   // raw word at 0x40
  std::uint32_t clustersPerIndexBuffer = 0;  // raw word at 0x44

  // Derived by ParseNtfsBoot.
  std::uint32_t clusterSize = 0;     // bytes
  std::uint32_t fileRecordSize = 0;  // bytes: 1024 on most volumes, 4096 on 4Kn disks
  std::uint64_t totalClusters = 0;   // clusters that lie wholly inside the volume

  std::uint64_t VolumeBytes() const { return totalSectors * static_cast<std::uint64_t>(bytesPerSector); }
  std::uint64_t MftOffset() const { return mftLcn * clusterSize; }
};

// Decodes the boot sector. False for geometry no NTFS volume can have: a sector size that is
// not a power of two from 512 to 4096, a cluster size of 0 or not a power of two, a FILE record
// size other than a power of two from 1024 to 4096, or an MFT that starts beyond the volume.
bool ParseNtfsBoot(std::span<const std::byte, 512> pSector, _tagNtfsBoot* pBoot);

// Reads cluster nCluster whole into pBuffer (at least one cluster long). False for a negative
// or out-of-range cluster number, a short buffer, an I/O error or the end of the volume.
bool ReadCluster(Volume& hVolume, std::int64_t nCluster, const _tagNtfsBoot& boot,
                 std::span<std::byte> pBuffer);

// Reads FILE record nIndex, counted from the MFT's first cluster, into pBuffer (at least one
// record long). Assumes the record lies in the MFT's first run, which holds the system records.
bool ReadMftRecord(Volume& hVolume, const _tagNtfsBoot& boot, std::uint64_t nIndex,
                   std::span<std::byte> pBuffer);
// The same, opening the volume for this one read.
bool ReadMftRecord(const std::string& strDrive, const _tagNtfsBoot& boot, std::uint64_t nIndex,
                   std::span<std::byte> pBuffer);

}  // namespace fernquill
