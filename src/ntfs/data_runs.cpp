// Mapping pairs, one per run, ended by a zero header byte:
//   1  header: low nibble L = length bytes, high nibble O = offset bytes
//   L  run length in clusters, unsigned
//   O  start relative to the previous run's start, signed; O = 0 marks a sparse run (a hole)
#include "ntfs/data_runs.h"

#include <algorithm>
#include <utility>

namespace fernquill {

bool ParseDataRuns(ByteSpan strRuns, std::vector<_tagClusterList>& arrRuns) {
  if (strRuns.empty()) return false;
  arrRuns.clear();
  ByteReader r(strRuns);
  std::int64_t lcn = 0;  // the start that the next offset is relative to
  while (r.remaining() > 0) {
    const std::uint8_t h = *r.u8();
    if (h == 0) break;
    const unsigned L = h & 0x0F;
    const unsigned O = h >> 4;
    if (L > 8 || O > 8) return false;
    auto len = r.bytes(L);
    auto off = r.bytes(O);
    if (!len || !off) return false;
    std::uint64_t count = 0;
    for (unsigned i = 0; i < L; ++i) count |= std::uint64_t{std::to_integer<std::uint8_t>((*len)[i])} << (8 * i);
    _tagClusterList run;
    run.clusterCount = count;
    if (O == 0) {
      run.sparse = true;
      run.startLcn = lcn;
    } else {
      std::uint64_t raw = 0;
      for (unsigned i = 0; i < O; ++i) raw |= std::uint64_t{std::to_integer<std::uint8_t>((*off)[i])} << (8 * i);
      if (O < 8 && (raw >> (8 * O - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * O);  // sign-extend
      const auto delta = static_cast<std::int64_t>(raw);
      std::int64_t next = 0;
      if (__builtin_add_overflow(lcn, delta, &next) || next < 0) return false;
      lcn = next;
      run.startLcn = lcn;
    }
    arrRuns.push_back(run);
  }
  return true;
}

bool RunsInsideVolume(const std::vector<_tagClusterList>& runs, std::uint64_t totalClusters) {
  for (const auto& run : runs) {
    if (run.sparse) continue;
    const auto start = static_cast<std::uint64_t>(run.startLcn);
    if (start > totalClusters || run.clusterCount > totalClusters - start) return false;
  }
  return true;
}

bool RunsMatchVcnRange(const std::vector<_tagClusterList>& runs, std::uint64_t lowestVcn, std::uint64_t highestVcn) {
  std::uint64_t total = 0;
  for (const auto& run : runs)
    if (__builtin_add_overflow(total, run.clusterCount, &total)) return false;
  if (total == 0) return highestVcn == lowestVcn - 1 || highestVcn == 0;
  return highestVcn >= lowestVcn && highestVcn - lowestVcn == total - 1;
}

bool RunsFitVolume(const std::vector<_tagClusterList>& runs, std::uint64_t totalClusters) {
  if (!RunsInsideVolume(runs, totalClusters)) return false;
  if (runs.size() < 2) return true;
  // Inside the volume, so no start + count below wraps.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(runs.size());
  for (const auto& run : runs)
    if (!run.sparse && run.clusterCount != 0) spans.emplace_back(static_cast<std::uint64_t>(run.startLcn), run.clusterCount);
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first - spans[i - 1].first < spans[i - 1].second) return false;
  return true;
}

}  // namespace fernquill
