#include "fat/fat_label.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fat/dir_entry.h"
#include "fat/fat_table.h"
#include "util/text.h"
#include "volume/volume.h"

namespace fernquill {
namespace {

// A FAT directory holds at most 65,536 entries.
constexpr std::uint64_t kMaxDirBytes = std::uint64_t{65536} * kDirEntrySize;

std::string LabelText(ByteSpan eleven) {
  std::string raw(reinterpret_cast<const char*>(eleven.data()), eleven.size());
  if (raw == "NO NAME    ") return {};
  return TrimRightSpaces(Cp936ToUtf8(raw));
}

// Looks through the entries of one piece of the root for the label entry; false once the
// search is over (the label entry or the end of the directory met), *label then set.
bool SearchOn(ByteSpan entries, std::string* label) {
  for (std::size_t at = 0; entries.size() - at >= kDirEntrySize; at += kDirEntrySize) {
    // The loop's test keeps a whole entry inside the piece: the fixed offsets below lie in it.
    const ByteSpan e = entries.subspan(at, kDirEntrySize);
    const std::uint8_t first = LoadU8(e, 0);
    const std::uint8_t attr = LoadU8(e, 11);
    if (first == 0x00) return false;
    if (first == 0xE5 || attr == 0x0F || (attr & 0x18) != 0x08 || LabelOwnsData(e)) continue;
    std::array<std::byte, 11> name {};
    std::memcpy(name.data(), e.data(), name.size());
    if (first == 0x05) name[0] = std::byte{0xE5};  // a first byte 0xE5 is stored as 0x05
    *label = LabelText(name);
    return false;
  }
  return true;
}

}  // namespace

std::string FatRootLabel(Volume& vol, const FatGeometry& g) {
  std::string label;
  if (g.type != FatType::kFat32) {
    std::vector<std::byte> root(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{g.rootSectors} * g.bytesPerSector, kMaxDirBytes)));
    if (ReadExact(vol, g.SectorOffset(g.rootStart), root)) SearchOn(root, &label);
    return label;
  }
  FatTable table(vol, g);
  std::vector<std::byte> cluster(g.clusterBytes());
  std::uint64_t read = 0;
  WalkChain(table, g.rootCluster, [&](std::uint32_t c) {
    if (read >= kMaxDirBytes || !ReadExact(vol, g.ClusterOffset(c), cluster)) return false;
    read += cluster.size();
    return SearchOn(cluster, &label);
  });
  return label;
}

}  // namespace fernquill
