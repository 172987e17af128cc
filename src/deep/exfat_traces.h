// What the exFAT search looks for, and how it solves the geometry of the volumes those traces
// belonged to.
//
// An entry set: a file entry (0x85, or 0x05 deleted), its stream extension and name entries,
// whose checksum holds (for a deleted set: with the in-use bits put back); exfat/entry_set.h
// decodes it. A set that begins a sector and follows no entry may begin a directory's first
// cluster. The root directory begins with its allocation bitmap and up-case table entries
// (0x81, 0x82), behind the volume label entry (0x83) when there is one.
//
// The geometry: a subdirectory's set names its first cluster C; its own sets begin at byte P of
// the volume searched, which puts the old cluster heap's cluster 2 at P - (C - 2) * S for its
// cluster size S. Every pair of a directory and a possible beginning of one votes for every
// cluster size; the placement most of them agree on wins.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "exfat/entry_set.h"
#include "util/byte_reader.h"

namespace fernquill {

struct ExfatSetTrace {
  std::uint64_t offset = 0;  // of the file entry, in the volume searched
  std::uint32_t entries = 0;  // of the set
  bool head = false;          // begins a sector and follows no entry of a set
  ExfatItem item;
};

// What one block of the sweep holds (offset: where it lies). Sets that run past its end are
// not taken. roots receives where root directories begin.
void FindExfatTraces(std::uint64_t offset, ByteSpan block, std::vector<ExfatSetTrace>* sets,
                     std::vector<std::uint64_t>* roots);

// An exFAT boot sector found in the volume searched, with the placement it gives.
struct ExfatBootTrace {
  std::uint64_t heap = 0;  // byte of cluster 2, in the volume searched
  std::uint32_t cluster_bytes = 0;
  std::uint64_t start = 0;
};
bool LooksLikeExfatBoot(std::uint64_t offset, ByteSpan sector, ExfatBootTrace* out);

struct ExfatLayout {
  std::uint64_t heap = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t votes = 0;
};

// The placements the directories agree on, most votes first, each directory counted for one
// of them at most. A placement needs two directories, or one and a boot sector that gives it.
std::vector<ExfatLayout> SolveExfatLayouts(std::span<const ExfatSetTrace> sets, std::span<const ExfatBootTrace> boots);

}  // namespace fernquill
