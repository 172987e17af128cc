// The geometry solving of the deep scan's FAT and exFAT searches on arbitrary traces: the input
// is read as directories (where their first sector lies, the cluster their "." or their parent's
// entry names, whether a set begins a sector) and boot sectors. Beyond not crashing: at most 16
// placements, each with a cluster size that is a power of two and cluster 2 inside the offsets
// given, each explained by as many directories as its votes say, no directory counted twice,
// and the same answer when solved again.
#include <vector>

#include "deep/exfat_traces.h"
#include "deep/fat_traces.h"
#include "fuzz_support.h"
#include "util/byte_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::Require;
  ByteReader r(fqfuzz::AsBytes(data, size));
  std::vector<FatDirSector> fat;
  std::vector<ExfatSetTrace> sets;
  std::vector<FatBootTrace> fat_boots;
  std::vector<ExfatBootTrace> exfat_boots;
  std::uint64_t max_offset = 0;
  // Records of 8 bytes: a kind byte, a cluster (3 bytes), a sector number (4 bytes).
  while (r.remaining() >= 8) {
    const std::uint8_t kind = *r.u8();
    const std::uint32_t cluster = *r.u16le() | static_cast<std::uint32_t>(*r.u8()) << 16;
    const std::uint64_t at = static_cast<std::uint64_t>(*r.u32le()) * 512;
    max_offset = std::max(max_offset, at);
    switch (kind % 4) {
      case 0: fat.push_back({at, cluster, 0, true}); break;
      case 1: {
        ExfatSetTrace s;
        s.offset = at;
        s.head = (kind & 0x10) != 0;
        s.item.directory = (kind & 0x20) != 0;
        s.item.firstCluster = cluster;
        s.item.dataLength = 4096;
        sets.push_back(std::move(s));
        break;
      }
      case 2: {
        FatBootTrace b;
        b.offset = at;
        b.geo.bytesPerSector = 512;
        b.geo.sectorsPerCluster = 1u << (cluster % 8);
        b.geo.dataStart = cluster >> 8;
        b.backup_sector = kind >> 4;
        fat_boots.push_back(b);
        break;
      }
      default: exfat_boots.push_back({at + cluster, 512u << (kind >> 4), at}); break;
    }
  }
  const auto a = SolveFatLayouts(fat, fat_boots);
  const auto b = SolveFatLayouts(fat, fat_boots);
  Require(a.size() == b.size() && a.size() <= 16);
  std::size_t explained = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Require(a[i].data_start == b[i].data_start && a[i].cluster_bytes == b[i].cluster_bytes && a[i].votes == b[i].votes);
    Require(a[i].cluster_bytes >= 512 && (a[i].cluster_bytes & (a[i].cluster_bytes - 1)) == 0);
    Require(a[i].data_start <= max_offset);
    std::size_t agree = 0;
    for (const FatDirSector& d : fat) {
      const std::uint64_t before = static_cast<std::uint64_t>(d.dot - 2) * a[i].cluster_bytes;
      if (d.dot >= 2 && before <= d.offset && d.offset - before == a[i].data_start) ++agree;
    }
    Require(agree >= a[i].votes);
    explained += a[i].votes;
  }
  Require(explained <= fat.size());

  const auto x = SolveExfatLayouts(sets, exfat_boots);
  const auto y = SolveExfatLayouts(sets, exfat_boots);
  Require(x.size() == y.size() && x.size() <= 16);
  for (std::size_t i = 0; i < x.size(); ++i) {
    Require(x[i].heap == y[i].heap && x[i].cluster_bytes == y[i].cluster_bytes && x[i].votes == y[i].votes);
    Require(x[i].cluster_bytes >= 512 && (x[i].cluster_bytes & (x[i].cluster_bytes - 1)) == 0);
    Require(x[i].heap <= max_offset);
  }
  return 0;
}
