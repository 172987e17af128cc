/*
 * Copies a file in two steps: PlanFatCopy reads only the table and turns an item into runs of
 * clusters, then CopyFatPlan reads those runs and feeds the sink. A plan may cover less than the
 * file; its shortfall then says why, and the bytes it does cover are still copied before that
 * status is reported. Offsets come from the table's geometry, so a plan has to be used with the
 * volume it was made for.
 */
#include "fat/fat_copy.h"

#include <algorithm>

#include "volume/volume.h"

namespace fernquill {
namespace {

constexpr std::size_t kChunk = 1 << 20;

}  // namespace

// Here res.written is the position in the file, not the number of bytes given to the sink: parts
// outside the window advance it too. For a window of 1,500,000 to 2,000,000, the first 1,048,576
// bytes are passed over unread; the second chunk skips 451,424 bytes and reads 500,000.
CopyOutcome CopyFatPlan(FatTable& table, const FatCopyPlan& plan, std::uint64_t size, ByteSink& out,
                        const CopyControl& ctl) {
  CopyOutcome res;
  if (size == 0) return res;
  if (plan.runs.empty()) {
    // No runs for a file with a size can't count as success, even if the plan gives no reason.
    res.status = plan.shortfall == CopyStatus::kOk ? CopyStatus::kBadRecord : plan.shortfall;
    return res;
  }
  const FatGeometry& g = table.geometry();
  const std::uint64_t end = ctl.End(size);
  if (ctl.from >= end) return res;
  std::vector<std::byte> buf(std::min({std::uint64_t{kChunk}, size, end - ctl.from}));
  for (const ClusterRun& run : plan.runs) {
    std::uint64_t offset = g.ClusterOffset(run.first);
    std::uint64_t run_left = static_cast<std::uint64_t>(run.count) * g.clusterBytes();
    while (run_left > 0 && res.written < end) {
      // Bounding by the size left cuts off the slack of the last cluster: 10,000 bytes in three
      // clusters of 4,096 read 10,000, not 12,288.
      const std::size_t want = static_cast<std::size_t>(std::min({run_left, size - res.written, std::uint64_t{kChunk}}));
      // Only the part of the chunk inside the window is read.
      const WindowCut cut = ctl.Cut(res.written, want);
      if (cut.take > 0) {
        const auto take = static_cast<std::size_t>(cut.take);
        if (ctl.cancelled()) {
          res.status = CopyStatus::kCancelled;
          return res;
        }
        // What was read before a failure is written out first; the status is set only after that.
        const ReadOutcome r = ReadFully(table.volume(), offset + cut.skip, std::span(buf).first(take));
        res.written += cut.skip;
        if (r.got > 0) {
          if (ctl.cancelled()) {
            res.status = CopyStatus::kCancelled;
            return res;
          }
          if (!out.Write(std::span<const std::byte>(buf).first(r.got))) {
            res.status = CopyStatus::kWriteError;
            return res;
          }
          res.written += r.got;
          if (ctl.progress) ctl.progress(res.written, size);
        }
        // A failed read, or the end of the volume before the clusters end, ends the copy.
        if (!r.ok || r.got < take) {
          res.status = CopyStatus::kReadError;
          return res;
        }
        // Counts the part of the chunk behind the window, so that written stays in step with
        // offset.
        res.written += want - cut.skip - take;
      } else {
        res.written += want;
      }
      offset += want;
      run_left -= want;
    }
  }
  // The shortfall matters only if the window reaches past the planned clusters; a window that lies
  // within them succeeds.
  if (res.written < end) res.status = plan.shortfall == CopyStatus::kOk ? CopyStatus::kBadRecord : plan.shortfall;
  return res;
}

namespace {

CopyOutcome CopyRuns(FatTable& table, const _tagFat12Item& item, ByteSink& out, const CopyControl& ctl) {
  if (item.fileSize == 0) return {};
  return CopyFatPlan(table, PlanFatCopy(table, item), item.fileSize, out, ctl);
}

}  // namespace

FatCopyPlan PlanFatCopy(FatTable& table, const _tagFat12Item& item) {
  FatCopyPlan plan;
  const FatGeometry& g = table.geometry();
  const std::uint64_t size = item.fileSize;
  if (size == 0) return plan;
  const std::uint32_t first = item.firstCluster;
  if (first < 2 || first > g.maxCluster()) {
    plan.shortfall = CopyStatus::kBadRecord;
    return plan;
  }
  // Rounded up to whole clusters: 10,000 bytes at 4,096 per cluster need 3.
  const std::uint64_t needed = (size + g.clusterBytes() - 1) / g.clusterBytes();
  std::uint64_t have = 0;

  bool follow_chain = !item.isDeleted;
  if (follow_chain) {
    // Even a live entry has its first link tested, since a free first cluster leaves no chain to
    // follow.
    std::uint32_t v = 0;
    FatLink link = FatLink::kFree;
    if (!table.Link(first, &v, &link)) {
      plan.shortfall = CopyStatus::kReadError;
      return plan;
    }
    follow_chain = link != FatLink::kFree;
  }

  if (follow_chain) {
    // Returning false stops the walk once the size is covered, so a chain longer than the file
    // adds no extra clusters.
    const ChainEnd end = WalkChain(table, first, [&](std::uint32_t c) {
      AppendCluster(plan.runs, c);
      return ++have < needed;
    });
    // A chain that ends too early for a reason other than a failed read is blamed on the record;
    // the runs found so far stay in the plan.
    if (have < needed) plan.shortfall = end == ChainEnd::kReadError ? CopyStatus::kReadError : CopyStatus::kBadRecord;
    return plan;
  }

  // The first cluster is taken as it is (if another file has it now, so be it: the entry still
  // names it); the rest comes from the free clusters after it.
  AppendCluster(plan.runs, first);
  ++have;
  // Takes free clusters in ascending order. With first cluster 10, three needed and 11 in use, the
  // plan takes 10, 12 and 13, as the runs 10 (one cluster) and 12 (two).
  for (std::uint32_t c = first + 1; have < needed; ++c) {
    if (c > g.maxCluster()) {
      plan.shortfall = CopyStatus::kReadError;  // the volume ends before the file does
      return plan;
    }
    std::uint32_t v = 0;
    if (!table.Entry(c, &v)) {
      plan.shortfall = CopyStatus::kReadError;
      return plan;
    }
    if (v != 0) continue;
    AppendCluster(plan.runs, c);
    ++have;
  }
  return plan;
}

// Both kinds share one path, because the table passed in already carries the volume's geometry.
CopyOutcome CopyFat12Data(FatTable& table, const _tagFat12Item& item, ByteSink& out, const CopyControl& ctl) {
  return CopyRuns(table, item, out, ctl);
}

CopyOutcome CopyFat32Data(FatTable& table, const _tagFat32Item& item, ByteSink& out, const CopyControl& ctl) {
  return CopyRuns(table, item, out, ctl);
}

}  // namespace fernquill
