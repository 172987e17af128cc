// NTFS boot sector (little-endian):
//   0x03  8  OEM name "NTFS    "          0x28  8  total sectors
//   0x0B  2  bytes per sector             0x30  8  MFT first cluster
//   0x0D  1  sectors per cluster (*)      0x38  8  MFT mirror first cluster
//   0x0E  2  reserved sectors             0x40  1  FILE record size (**) (+3 unused)
//   0x15  1  media descriptor             0x44  1  index buffer size (**) (+3 unused)
//   0x18  2  sectors per track            0x1A  2  heads         0x1C  4  hidden sectors
// (*)  above 0x80 it is a negative power: 2^(256 - value) sectors (clusters above 64 KiB).
// (**) signed: positive = clusters, negative = 2^(-value) bytes.
#include "ntfs/boot.h"

#include <bit>

#include "util/byte_reader.h"

namespace fernquill {
namespace {

bool IsPow2(std::uint64_t v) { return v != 0 && std::has_single_bit(v); }

}  // namespace

bool ParseNtfsBoot(std::span<const std::byte, 512> pSector, _tagNtfsBoot* pBoot) {
  if (pBoot == nullptr) return false;
  // A fixed 512-byte block (its type says so): every field below lies inside it.
  _tagNtfsBoot b;
  b.oemId.assign(reinterpret_cast<const char*>(pSector.data()) + 3, 8);
  b.bytesPerSector = LoadU16(pSector, 0x0B);
  const unsigned spc = LoadU8(pSector, 0x0D);
  b.reservedSectors = LoadU16(pSector, 0x0E);
  b.mediaDescriptor = LoadU8(pSector, 0x15);
  b.sectorsPerTrack = LoadU16(pSector, 0x18);
  b.numberOfHeads = LoadU16(pSector, 0x1A);
  b.hiddenSectors = LoadU32(pSector, 0x1C);
  b.totalSectors = LoadU64(pSector, 0x28);
  b.mftLcn = LoadU64(pSector, 0x30);
  b.mftMirrLcn = LoadU64(pSector, 0x38);
  b.clustersPerFileRecord = LoadU32(pSector, 0x40);
  b.clustersPerIndexBuffer = LoadU32(pSector, 0x44);

  if (!IsPow2(b.bytesPerSector) || b.bytesPerSector < 512 || b.bytesPerSector > 4096) return false;
  // 0x81..0xFF: Windows' encoding of clusters above 64 KiB; 2 MiB is the largest it makes.
  if (spc > 0x80) {
    const unsigned shift = 256 - spc;
    if (shift > 12) return false;
    b.sectorsPerCluster = 1 << shift;
  } else {
    b.sectorsPerCluster = static_cast<int>(spc);
  }
  if (!IsPow2(static_cast<std::uint64_t>(b.sectorsPerCluster))) return false;
  const std::uint64_t cluster = static_cast<std::uint64_t>(b.bytesPerSector) * b.sectorsPerCluster;
  if (cluster > (2u << 20)) return false;
  b.clusterSize = static_cast<std::uint32_t>(cluster);

  const auto rec = static_cast<std::int8_t>(b.clustersPerFileRecord & 0xFF);
  std::uint64_t recordSize = 0;
  if (rec < 0) {
    if (-rec < 31) recordSize = std::uint64_t{1} << -rec;
  } else {
    recordSize = static_cast<std::uint64_t>(rec) * cluster;
  }
  if (!IsPow2(recordSize) || recordSize < 1024 || recordSize > 4096) return false;
  b.fileRecordSize = static_cast<std::uint32_t>(recordSize);

  // The MFT's first records must lie inside the volume (written so that nothing overflows).
  if (b.totalSectors > UINT64_MAX / static_cast<std::uint64_t>(b.bytesPerSector)) return false;
  const std::uint64_t volumeBytes = b.VolumeBytes();
  b.totalClusters = volumeBytes / cluster;
  if (b.mftLcn >= b.totalClusters) return false;
  if (volumeBytes - b.mftLcn * cluster < recordSize) return false;

  *pBoot = std::move(b);
  return true;
}

bool ReadCluster(Volume& hVolume, std::int64_t nCluster, const _tagNtfsBoot& boot,
                 std::span<std::byte> pBuffer) {
  if (nCluster < 0 || boot.clusterSize == 0 || pBuffer.size() < boot.clusterSize) return false;
  if (static_cast<std::uint64_t>(nCluster) > UINT64_MAX / boot.clusterSize) return false;
  return ReadExact(hVolume, static_cast<std::uint64_t>(nCluster) * boot.clusterSize,
                   pBuffer.first(boot.clusterSize));
}

bool ReadMftRecord(Volume& hVolume, const _tagNtfsBoot& boot, std::uint64_t nIndex,
                   std::span<std::byte> pBuffer) {
  const std::uint64_t rs = boot.fileRecordSize;
  if (rs == 0 || pBuffer.size() < rs) return false;
  if (nIndex > (UINT64_MAX - boot.MftOffset()) / rs) return false;
  return ReadExact(hVolume, boot.MftOffset() + nIndex * rs, pBuffer.first(rs));
}

bool ReadMftRecord(const std::string& strDrive, const _tagNtfsBoot& boot, std::uint64_t nIndex,
                   std::span<std::byte> pBuffer) {
  if (pBuffer.data() == nullptr) return false;
  auto vol = OpenVolume(strDrive);
  if (!vol) return false;
  return ReadMftRecord(*vol, boot, nIndex, pBuffer);
}

}  // namespace fernquill
