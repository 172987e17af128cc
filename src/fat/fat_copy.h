// Copying the bytes of a FAT file out of the volume, cut at the size in its directory entry.
//
// A live file is read along its cluster chain, so a fragmented file comes back whole. A
// deleted file's chain has been zeroed: it is read from its first cluster on, over the
// clusters that are still free in the table, skipping those that belong to live files, which
// is where the file system put the rest of it when it filled the holes between live files.
// A live entry whose first cluster is free (a file inside a directory deleted without its
// contents) is read the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "fat/dir_entry.h"
#include "fat/fat_table.h"
#include "util/work.h"

namespace fernquill {

// A run of consecutive clusters.
struct ClusterRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Adds cluster c to the end of runs, growing the last run when c follows it.
inline void AppendCluster(std::vector<ClusterRun>& runs, std::uint32_t c) {
  if (!runs.empty() && runs.back().first + runs.back().count == c)
    ++runs.back().count;
  else
    runs.push_back({c, 1});
}

struct FatCopyPlan {
  std::vector<ClusterRun> runs;  // in file order, covering at most the clusters the size needs
  CopyStatus shortfall = CopyStatus::kOk;  // why the runs cover less than the size, if they do
};

// The clusters a copy of item reads, without reading any data.
FatCopyPlan PlanFatCopy(FatTable& table, const _tagFat12Item& item);

// Copies the clusters of a plan, cut at size: one read per run of up to 1 MiB, the cancel flag
// read before every read and every write, progress in bytes of size.
CopyOutcome CopyFatPlan(FatTable& table, const FatCopyPlan& plan, std::uint64_t size, ByteSink& out,
                        const CopyControl& ctl);

// The copy itself, along PlanFatCopy: one read per run of up to 1 MiB, the cancel flag read before every read
// and every write, progress in bytes of the entry's size.
CopyOutcome CopyFat12Data(FatTable& table, const _tagFat12Item& item, ByteSink& out, const CopyControl& ctl);
CopyOutcome CopyFat32Data(FatTable& table, const _tagFat32Item& item, ByteSink& out, const CopyControl& ctl);

}  // namespace fernquill
