// What the FAT search looks for in every sector, and how it solves the geometry of the volumes
// those traces belonged to.
//
// A directory sector: 32-byte entries, each a long-name piece or a short entry that can be one
// (fat/dir_entry.h: PlausibleShortEntry, dates that parse), up to an end entry after which the
// sector holds only zeros, and at least one short entry. A directory's first sector begins with
// its "." and ".." entries: "." names the directory's own first cluster, ".." its parent's
// (0: the root).
//
// The geometry: a directory whose first cluster C begins at byte P of the volume searched puts
// the old data area's cluster 2 at P - (C - 2) * S for its cluster size S. Each directory votes
// for every cluster size that places cluster 2 at or after the volume's start; the pair most of
// them agree on wins, and the directories it explains are one volume.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fat/fat_boot.h"
#include "util/byte_reader.h"

namespace fernquill {

struct FatDirSector {
  std::uint64_t offset = 0;  // of the sector, in the volume searched
  std::uint32_t dot = 0;     // the "." entry's cluster, when the sector begins with "." and ".."
  std::uint32_t dotdot = 0;
  bool has_dot = false;
};

// Whether 512 bytes are a directory sector as above; fills what it learned (not offset).
bool LooksLikeFatDirSector(ByteSpan sector, FatDirSector* out);

// A FAT boot sector found in the volume searched, with the geometry it gives.
struct FatBootTrace {
  std::uint64_t offset = 0;
  FatGeometry geo;
  std::uint32_t backup_sector = 0;  // FAT32: where its backup copy lies (0: none)
};
// Whether a sector is a FAT boot sector (55 AA, a jump, a geometry that can exist).
bool LooksLikeFatBoot(std::span<const std::byte, 512> sector, FatBootTrace* out);

// One solved placement of an old data area.
struct FatLayout {
  std::uint64_t data_start = 0;    // byte of cluster 2, in the volume searched
  std::uint32_t cluster_bytes = 0;
  std::uint32_t votes = 0;         // directories it explains
};

// The placements the directories' first sectors agree on, most votes first; each directory
// counts for one of them at most. A placement needs two directories, or one and a boot sector
// that gives it.
std::vector<FatLayout> SolveFatLayouts(std::span<const FatDirSector> sectors, std::span<const FatBootTrace> boots);

}  // namespace fernquill
