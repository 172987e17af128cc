// Searches of the deep scan for what file systems that were on the volume left behind (an old
// MFT's FILE records, FAT directory blocks, exFAT entry sets), wherever they lie. Each search
// sees every block of the deep scan's one sequential pass, keeps what it found (small: records
// and where they were), and afterwards puts its traces together into the volumes they were.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "volume/sweep.h"
#include "volume/volume.h"

namespace fernquill {

// A file system found by its traces.
struct FoundVolume {
  std::string kind;                // "NTFS", "FAT32", "FAT" (12 and 16) or "exFAT"
  std::uint64_t start = 0;         // where it began, in bytes from the start of what was searched
  std::uint32_t cluster_size = 0;  // bytes, as inferred
  std::uint64_t cluster_base = 0;  // where its clusters are counted from (FAT, exFAT: cluster 2)
  std::uint64_t traces = 0;        // records, directory blocks or entry sets it was put together from
  // Its tree: the root and the folders found, what no walk reaches under an orphan folder of its
  // own (kOrphanFolderId), copies read with its own geometry. Loaded: ready to list.
  std::shared_ptr<Engine> engine;
  // The bytes its listed files claim (carving looks elsewhere).
  std::vector<ByteRange> claimed;
};

class TraceSearch : public SweepConsumer {
 public:
  // After the sweep: the volumes the traces make up, each with an engine reading source (the
  // volume that was searched). Traces inside `listed` (what the engine of the volume as it
  // stands already lists, see Engine::ClaimedRanges) are not listed again.
  virtual std::vector<FoundVolume> Solve(const VolumeSource& source, const std::vector<ByteRange>& listed,
                                         const ScanControl& ctl) = 0;
};

std::unique_ptr<TraceSearch> MakeNtfsTraceSearch();
std::unique_ptr<TraceSearch> MakeFatTraceSearch();
std::unique_ptr<TraceSearch> MakeExfatTraceSearch();

}  // namespace fernquill
