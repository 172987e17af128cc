// Data runs (mapping pairs) of a non-resident attribute, decoded into absolute cluster runs.
#pragma once

#include <cstdint>
#include <vector>

#include "util/byte_reader.h"

namespace fernquill {

struct _tagClusterList {
  std::int64_t startLcn = 0;       // absolute first cluster; for a sparse run, the run before's
  std::uint64_t clusterCount = 0;
  bool sparse = false;             // no clusters on disk: the run reads as zeros
};

// Decodes mapping pairs into arrRuns. False, with arrRuns unchanged, for empty input. Otherwise
// arrRuns is refilled; false when a header asks for more than 8 length or offset bytes, a field
// runs past the input, or a start cluster overflows or comes out negative. The runs before the
// fault stay in arrRuns. A zero header or the end of the input ends the list.
bool ParseDataRuns(ByteSpan strRuns, std::vector<_tagClusterList>& arrRuns);

// True when every non-sparse run lies inside a volume of totalClusters clusters.
bool RunsInsideVolume(const std::vector<_tagClusterList>& runs, std::uint64_t totalClusters);

// True when the runs map exactly the clusters lowestVcn..highestVcn of their attribute (the
// header's range): their counts add up to the range's length. An attribute without runs may
// say highestVcn = lowestVcn - 1 (what most writers store) or 0.
bool RunsMatchVcnRange(const std::vector<_tagClusterList>& runs, std::uint64_t lowestVcn, std::uint64_t highestVcn);

// True when the runs can be followed: every non-sparse run inside the volume and no two
// non-sparse runs sharing a cluster (a damaged list could make one file read another's bytes,
// or its own twice).
bool RunsFitVolume(const std::vector<_tagClusterList>& runs, std::uint64_t totalClusters);

}  // namespace fernquill
