// Boot-sector geometry and the readers that use it.
#include <gtest/gtest.h>

#include "support/test_volumes.h"
#include "core/ntfs_craft.h"
#include "ntfs/boot.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

// The span has a fixed length of 512, so b must hold at least that many bytes; a shorter vector is
// undefined behaviour, not a refused sector.
bool Parse(const Bytes& b, fq::_tagNtfsBoot* out) {
  return fq::ParseNtfsBoot(std::span<const std::byte, 512>(b.data(), 512), out);
}

TEST(NtfsBoot, Geometry) {
  // The size bytes count units when small and are negative powers of two when high: record byte
  // 0xF6 is -10, so 2^10 = 1024 bytes, while 0x02 means two clusters, here 8 KiB. For clusters,
  // 0xF4 gives 2^12 sectors of 512 bytes, or 2 MiB, yet 0x80 is still a plain 128 sectors. The MFT
  // start is a cluster number: 2^20 sectors at 8 per cluster make 2^17 clusters, so 2^17 is the
  // first one outside.
  struct Case {
    const char* what;
    int bps, spc;
    std::uint64_t sectors, mft;
    int recByte;
    bool ok;
    std::uint32_t cluster, record;
  } cases[] = {
      {"4 KiB clusters", 512, 8, 1 << 20, 4, 0xF6, true, 4096, 1024},
      {"512-byte clusters", 512, 1, 1 << 20, 4, 0xF6, true, 512, 1024},
      {"4Kn sectors", 4096, 1, 1 << 18, 4, 0xF4, true, 4096, 4096},
      {"record size in clusters", 4096, 1, 1 << 18, 4, 0x01, true, 4096, 4096},
      {"64 KiB clusters (0x80)", 512, 0x80, 1 << 24, 4, 0xF6, true, 65536, 1024},
      {"2 MiB clusters (0xF4)", 512, 0xF4, 1 << 26, 1, 0xF6, true, 2u << 20, 1024},
      {"sector size 256", 256, 8, 1 << 20, 4, 0xF6, false, 0, 0},
      {"sector size 1000", 1000, 8, 1 << 20, 4, 0xF6, false, 0, 0},
      {"sector size 8192", 8192, 1, 1 << 20, 4, 0xF6, false, 0, 0},
      {"cluster size 0", 512, 0, 1 << 20, 4, 0xF6, false, 0, 0},
      {"cluster size 3 sectors", 512, 3, 1 << 20, 4, 0xF6, false, 0, 0},
      {"record of 8 KiB", 4096, 1, 1 << 20, 4, 0x02, false, 0, 0},
      {"record of 512 bytes", 512, 8, 1 << 20, 4, 0xF7, false, 0, 0},
      {"MFT beyond the volume", 512, 8, 1 << 20, 1 << 17, 0xF6, false, 0, 0},
      {"empty volume", 512, 8, 0, 0, 0xF6, false, 0, 0},
  };
  for (const auto& c : cases) {
    fq::_tagNtfsBoot boot;
    EXPECT_EQ(Parse(BootSector(c.bps, c.spc, c.sectors, c.mft, c.recByte), &boot), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(boot.clusterSize, c.cluster) << c.what;
    EXPECT_EQ(boot.fileRecordSize, c.record) << c.what;
    EXPECT_EQ(boot.mftLcn, c.mft) << c.what;
    EXPECT_EQ(boot.oemId, "NTFS    ");
    // The raw byte is kept, so 0xF6 reads back as 246 and not as -10.
    EXPECT_EQ(boot.clustersPerFileRecord, static_cast<std::uint32_t>(c.recByte));
  }
  fq::_tagNtfsBoot boot;
  EXPECT_FALSE(Parse(Bytes(512), &boot));
}

TEST(NtfsBoot, MftBeyondFourGiBAndReaders) {
  // 2^40 sectors are 2^37 clusters, so the MFT start is in range. Its offset, 2^32 * 4096 = 2^44,
  // would be lost in 32-bit arithmetic.
  Bytes b = BootSector(512, 8, std::uint64_t{1} << 40, std::uint64_t{1} << 32);
  fq::_tagNtfsBoot boot;
  ASSERT_TRUE(Parse(b, &boot));
  EXPECT_EQ(boot.MftOffset(), std::uint64_t{1} << 44);

  // Readers on a small in-memory volume: record 3 of an MFT at cluster 2.
  Bytes vol(64 * 1024);
  Bytes sec = BootSector(512, 8, vol.size() / 512, 2);
  std::memcpy(vol.data(), sec.data(), 512);
  // Byte 8192 + 3072; the record reader finds it at 0, the cluster reader at 3072.
  vol[2 * 4096 + 3 * 1024] = std::byte{'R'};
  ASSERT_TRUE(Parse(sec, &boot));
  fq::MemoryVolume mv(vol);
  Bytes rec(1024), cl(4096);
  ASSERT_TRUE(fq::ReadMftRecord(mv, boot, 3, rec));
  EXPECT_EQ(rec[0], std::byte{'R'});
  ASSERT_TRUE(fq::ReadCluster(mv, 2, boot, cl));
  EXPECT_EQ(cl[3 * 1024], std::byte{'R'});
  // 64 KiB hold 16 clusters, numbered 0 to 15.
  EXPECT_FALSE(fq::ReadCluster(mv, 16, boot, cl));  // past the end
  EXPECT_FALSE(fq::ReadCluster(mv, -1, boot, cl));
  Bytes small(100);
  // The buffer is smaller than the 1024-byte record.
  EXPECT_FALSE(fq::ReadMftRecord(mv, boot, 0, small));
}

}  // namespace
