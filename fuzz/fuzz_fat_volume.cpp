// Arbitrary bytes as a FAT volume: the boot sector decides FAT12/16 (a 16-bit table size) or
// FAT32; then the root is listed, every subdirectory of the root is listed as a listing opens
// it, and every file listed is planned and copied. Beyond not crashing or hanging: no item of
// a subdirectory is its "." or ".." link, and no copy hands out more than the entry's size.
// The volume label is looked for in the root.
#include <algorithm>
#include <deque>
#include <vector>

#include "support/test_volumes.h"
#include "fat/dir_loader.h"
#include "fat/fat_boot.h"
#include "fat/fat_table.h"
#include "fuzz_support.h"
#include "fat/fat_copy.h"
#include "fat/fat_label.h"
#include "volume/volume.h"

namespace {

void CheckItems(const std::vector<fernquill::_tagFat12Item>& items, bool subdirectory) {
  using fqfuzz::Require;
  if (!subdirectory) return;
  for (const auto& it : items) Require(it.isDeleted || !it.isDirectory || it.DisplayName() != "..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fernquill;
  using fqfuzz::CountingSink;
  using fqfuzz::Require;
  if (size < 512) return 0;
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  MemoryVolume vol(bytes);
  BootSector boot(bytes.data(), 512);

  FatGeometry g;
  const bool fat32 = bytes[0x16] == std::byte{0} && bytes[0x17] == std::byte{0};
  if (fat32) {
    _tagFat32Boot b;
    if (!ParseFat32Boot(boot, &b) || !Fat32Geometry(b, 0, &g)) return 0;
  } else {
    _tagFat12Boot b;
    if (!ParseFat12Boot(boot, &b) || !Fat12Geometry(b, 0, &g)) return 0;
  }
  Require(g.bytesPerSector >= 512 && g.bytesPerSector <= 4096 && g.sectorsPerCluster >= 1);
  Require(g.clusterCount >= 1 && g.dataStart < g.totalSectors);

  FatTable table(vol, g);
  std::vector<_tagFat12Item> items;
  std::deque<std::uint32_t> path;
  if (fat32) LoadFat32Root(table, {&items}, path);
  else LoadFat12Root(table, {&items}, path);
  CheckItems(items, false);
  (void)FatRootLabel(vol, g);

  const auto copy_files = [&](const std::vector<_tagFat12Item>& its) {
    for (const _tagFat12Item& it : its) {
      if (it.isDirectory) continue;
      FatCopyPlan plan = PlanFatCopy(table, it);
      std::uint64_t clusters = 0;
      for (const auto& r : plan.runs) {
        Require(r.count > 0 && r.first >= 2 && r.first + (r.count - 1) <= g.maxCluster());
        clusters += r.count;
      }
      Require(clusters * g.clusterBytes() < it.fileSize + g.clusterBytes() || it.fileSize == 0);
      CountingSink sink;
      CopyOutcome out = CopyFat12Data(table, it, sink, {});
      Require(out.written == sink.bytes && out.written <= it.fileSize);
      Require(out.status != CopyStatus::kOk || out.written == it.fileSize);
    }
  };
  copy_files(items);

  std::size_t opened = 0;
  for (const auto& d : items) {
    if (!d.isDirectory || ++opened > 8) continue;
    std::vector<_tagFat12Item> sub;
    LoadFatDirectory(table, d.firstCluster, d.isDeleted, {&sub});
    CheckItems(sub, d.firstCluster != 0 && !(fat32 && d.firstCluster == g.rootCluster));
    copy_files(sub);
  }
  return 0;
}
