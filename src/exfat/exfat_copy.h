// Where a stream's bytes lie, and copying them.
//
// A stream with the NoFatChain flag is one contiguous run from its first cluster. Another
// stream follows its FAT chain. A deleted stream's chain may still be in the FAT: it is
// followed when every link of it up to the clusters needed is a cluster of the heap and none
// comes back; otherwise the copy reads from the first cluster on over the clusters that are
// free in the bitmap (chainGone says so). Only the valid data length is read: bytes past it,
// up to the data length, are zeros.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "exfat/exfat_table.h"
#include "util/work.h"

namespace fernquill {

struct ExfatRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// What a stream names: its first cluster, its flags, and how many bytes to take from it.
struct ExfatStream {
  std::uint32_t firstCluster = 0;
  bool noFatChain = false;
  bool deleted = false;
  std::uint64_t readBytes = 0;  // bytes held in clusters: the valid data length (or a length)
};

struct ExfatPlan {
  std::vector<ExfatRun> runs;  // in stream order, covering at most what readBytes needs
  bool chainGone = false;      // a deleted FAT-chained stream read over free clusters instead
  bool shortfall = false;      // the runs cover less than readBytes (volume or chain ended)
  bool tableError = false;     // the FAT could not be read
  std::uint64_t clusters() const {
    std::uint64_t n = 0;
    for (const ExfatRun& r : runs) n += r.count;
    return n;
  }
};

// The clusters a stream's bytes lie in. bitmap may be null (then a deleted stream whose chain
// is gone is read contiguously). skip (may be empty): clusters that such a stream's copy passes
// over besides those in use (what other deleted entries claim).
ExfatPlan PlanExfatStream(ExfatFat& fat, const AllocationBitmap* bitmap, const ExfatStream& s,
                          const std::function<bool(std::uint32_t)>& skip = {});

// A deleted directory's clusters. Drivers shrink a directory as they empty it, and zero the
// chain of one that was fragmented, so its stream may name less than it held: from the plan
// of its stream (or, when the chain is gone, from its first cluster) on, every further free
// cluster (skip aside) whose bytes look like directory entries is taken, as long as the next
// one lies within max_gap clusters of the last one taken (the file data its writer put
// between its clusters is passed over), up to max_bytes. Reads the runs of free clusters, not
// those in use, in large pieces.
ExfatPlan PlanDeletedDirectory(ExfatFat& fat, const AllocationBitmap* bitmap, const ExfatStream& s,
                               const std::function<bool(std::uint32_t)>& skip, std::uint32_t max_gap,
                               std::uint64_t max_bytes);

// Reads the bytes of a plan, cut at read_bytes, then writes zeros up to size. One read per run
// of up to 1 MiB; the cancel flag is read before every read and every write.
CopyOutcome CopyExfatPlan(Volume& vol, const ExfatGeometry& geo, const ExfatPlan& plan, std::uint64_t read_bytes,
                          std::uint64_t size, ByteSink& out, const CopyControl& ctl);

// The bytes of a directory along its plan, into out (whole clusters). False when a read
// failed; out then holds what was read before.
bool ReadExfatPlan(Volume& vol, const ExfatGeometry& geo, const ExfatPlan& plan, std::vector<std::byte>* out);

}  // namespace fernquill
