/*
 * Turns a stream's first cluster, flags and length into runs of clusters, then reads the bytes
 * those runs cover. PlanExfatStream picks the runs from the FAT and the bitmap without reading
 * stream data, and PlanDeletedDirectory extends its result by looking at what free clusters hold.
 * CopyExfatPlan sends the planned bytes through a window to a sink, while ReadExfatPlan gathers
 * them in memory. Both readers take the runs as given, with no heap check of their own, so they
 * depend on the planners' bounds on cluster numbers.
 */
#include "exfat/exfat_copy.h"

#include <algorithm>
#include <memory>

#include "exfat/entry_set.h"
#include "volume/volume.h"

namespace fernquill {
namespace {

constexpr std::uint64_t kReadMax = 1 << 20;

// Clusters must come in stream order: only one that directly follows the last run extends it, so
// 5, 6, 9 become {5, 2} and {9, 1}.
void Append(std::vector<ExfatRun>& runs, std::uint32_t c) {
  if (!runs.empty() && runs.back().first + runs.back().count == c) {
    ++runs.back().count;
    return;
  }
  runs.push_back({c, 1});
}

}  // namespace

ExfatPlan PlanExfatStream(ExfatFat& fat, const AllocationBitmap* bitmap, const ExfatStream& s,
                          const std::function<bool(std::uint32_t)>& skip) {
  ExfatPlan plan;
  const ExfatGeometry& g = fat.geometry();
  const std::uint64_t cb = g.clusterBytes();
  // Rounds up, so 5000 bytes in 4096-byte clusters need 2. Zero bytes give an empty plan with no
  // shortfall, whatever the first cluster is.
  const std::uint64_t need = (s.readBytes + cb - 1) / cb;
  if (need == 0) return plan;
  if (!g.InHeap(s.firstCluster)) {
    plan.shortfall = true;
    return plan;
  }
  if (s.noFatChain) {
    // The heap test above keeps this at 1 or more. With a last cluster of 100, a start at 98 has
    // room for 3, so a need of 5 gives {98, 3} and a shortfall.
    const std::uint64_t room = std::uint64_t{g.maxCluster()} - s.firstCluster + 1;
    const std::uint64_t n = std::min(need, room);
    plan.runs.push_back({s.firstCluster, static_cast<std::uint32_t>(n)});
    plan.shortfall = n < need;
    return plan;
  }
  std::vector<std::uint32_t> chain;
  const ExfatChainEnd end = WalkExfatChain(fat, s.firstCluster, need, &chain);
  if (end == ExfatChainEnd::kReadError) plan.tableError = true;
  // The walk appends a cluster before reading its entry, so a read failure at the last one needed
  // still leaves a whole chain, with tableError set. A live stream keeps whatever part was found;
  // a deleted one drops a partial chain and goes on to the free clusters below.
  const bool whole = chain.size() == need;
  if (whole || !s.deleted) {
    for (std::uint32_t c : chain) Append(plan.runs, c);
    plan.shortfall = !whole;
    return plan;
  }
  // The chain of a deleted stream is gone (its entries freed or reused): read on from the first
  // cluster over the clusters free in the bitmap, where a writer that filled the free space in
  // order put the rest of it. The first cluster is taken whatever its state.
  plan.chainGone = true;
  Append(plan.runs, s.firstCluster);
  std::uint64_t got = 1;
  for (std::uint64_t c = std::uint64_t{s.firstCluster} + 1; got < need && c <= g.maxCluster(); ++c) {
    if (bitmap != nullptr && bitmap->used(c)) continue;
    if (skip && skip(static_cast<std::uint32_t>(c))) continue;
    Append(plan.runs, static_cast<std::uint32_t>(c));
    ++got;
  }
  plan.shortfall = got < need;
  return plan;
}

ExfatPlan PlanDeletedDirectory(ExfatFat& fat, const AllocationBitmap* bitmap, const ExfatStream& s,
                               const std::function<bool(std::uint32_t)>& skip, std::uint32_t max_gap,
                               std::uint64_t max_bytes) {
  ExfatPlan plan = PlanExfatStream(fat, bitmap, s, skip);
  if (plan.runs.empty()) return plan;
  const ExfatGeometry& g = fat.geometry();
  const std::uint64_t cb = g.clusterBytes();
  const std::uint64_t max_clusters = std::max<std::uint64_t>(1, max_bytes / cb);
  if (plan.chainGone) {
    // Only the first cluster is known to be the directory's.
    plan.runs.resize(1);
    plan.runs[0].count = 1;
  }
  std::uint64_t got = plan.clusters();
  std::uint64_t last = plan.runs.back().first + std::uint64_t{plan.runs.back().count} - 1;
  const std::uint64_t piece = std::max<std::uint64_t>(1, kReadMax / cb);
  // Clusters in use, or passed over, are never taken: only the runs of the others are read.
  auto candidate = [&](std::uint64_t c) {
    return !(bitmap != nullptr && bitmap->used(c)) && !(skip && skip(static_cast<std::uint32_t>(c)));
  };
  // Filled by each read before it is looked at: not cleared first.
  const auto buf_bytes = static_cast<std::size_t>(piece * cb);
  const auto buf_store = std::make_unique_for_overwrite<std::byte[]>(buf_bytes);
  // The gap is measured from the last cluster taken, so each match moves the limit on: with
  // max_gap 8 and last at 100 the search reaches 108, and a match at 105 carries it to 113.
  for (std::uint64_t c = last + 1; got < max_clusters && c <= g.maxCluster() && c - last <= max_gap;) {
    if (!candidate(c)) {
      ++c;
      continue;
    }
    std::uint64_t n = 1;
    while (n < piece && c + n <= g.maxCluster() && c + n - last <= max_gap && candidate(c + n)) ++n;
    const std::span<std::byte> buf(buf_store.get(), static_cast<std::size_t>(n * cb));
    const ReadOutcome r = ReadFully(fat.volume(), g.ClusterOffset(static_cast<std::uint32_t>(c)), buf);
    // Only clusters that arrived whole are judged, and this happens before a failed or short read
    // ends the search below.
    for (std::uint64_t k = 0; k < r.got / cb && got < max_clusters; ++k) {
      const auto at = static_cast<std::uint32_t>(c + k);
      const ByteSpan cluster = ByteSpan(buf).subspan(static_cast<std::size_t>(k * cb), cb);
      if (!LooksLikeDirectoryCluster(cluster)) continue;
      Append(plan.runs, at);
      last = at;
      ++got;
    }
    if (!r.ok || r.got < buf.size()) break;
    c += n;
  }
  plan.shortfall = false;
  return plan;
}

// res.written is the position in the stream, not the count of bytes sent: parts outside the window
// advance it too.
CopyOutcome CopyExfatPlan(Volume& vol, const ExfatGeometry& geo, const ExfatPlan& plan, std::uint64_t read_bytes,
                          std::uint64_t size, ByteSink& out, const CopyControl& ctl) {
  CopyOutcome res;
  read_bytes = std::min(read_bytes, size);
  const std::uint64_t end = ctl.End(size);
  const std::uint64_t read_end = std::min(read_bytes, end);
  const std::uint64_t cb = geo.clusterBytes();
  std::vector<std::byte> buf;
  // Hands out the part of len bytes at res.written that lies inside the window; data (when
  // given) holds that part.
  auto emit = [&](std::span<const std::byte> data, std::uint64_t skip, std::uint64_t len) {
    if (ctl.cancelled()) {
      res.status = CopyStatus::kCancelled;
      return false;
    }
    if (!data.empty() && !out.Write(data)) {
      res.status = CopyStatus::kWriteError;
      return false;
    }
    // Moved in two steps so that progress sees the position just after the data sent. With len
    // 1000, skip 200 and 500 bytes of data, the position reported is 700 further on; the last 300
    // are added afterwards.
    res.written += skip + data.size();
    if (!data.empty() && ctl.progress) ctl.progress(res.written, size);
    res.written += len - skip - data.size();
    return true;
  };
  for (const ExfatRun& run : plan.runs) {
    std::uint64_t off = 0;
    const std::uint64_t run_bytes = std::uint64_t{run.count} * cb;
    while (off < run_bytes && res.written < read_end) {
      const std::uint64_t len = std::min({kReadMax, run_bytes - off, read_bytes - res.written});
      const WindowCut cut = ctl.Cut(res.written, len);
      if (cut.take > 0) {
        if (ctl.cancelled()) {
          res.status = CopyStatus::kCancelled;
          return res;
        }
        buf.resize(static_cast<std::size_t>(cut.take));
        if (!ReadExact(vol, geo.ClusterOffset(run.first) + off + cut.skip, buf)) {
          res.written += cut.skip;
          res.status = CopyStatus::kReadError;
          return res;
        }
        if (!emit(buf, cut.skip, len)) return res;
      } else {
        res.written += len;
      }
      off += len;
    }
  }
  if (res.written < read_end) {
    res.status = plan.runs.empty() ? CopyStatus::kBadRecord : CopyStatus::kReadError;
    return res;
  }
  // Past the valid data length the stream reads as zeros.
  if (res.written < end) {
    res.written = std::max(res.written, read_bytes);
    // One buffer of zeros serves every piece, so it must be as large as the biggest cut: with 4
    // MiB valid out of 10 MiB and no window, 1 MiB is written six times.
    buf.assign(static_cast<std::size_t>(std::min(kReadMax, end - std::min(end, std::max(res.written, ctl.from)))), std::byte{0});
    while (res.written < end) {
      const std::uint64_t len = std::min<std::uint64_t>(kReadMax, size - res.written);
      const WindowCut cut = ctl.Cut(res.written, len);
      if (!emit(std::span<const std::byte>(buf).first(static_cast<std::size_t>(cut.take)), cut.skip, len)) return res;
    }
  }
  return res;
}

// Appends to out without clearing it. On a failed read the piece just added is cut off again, so
// what stays was read in full.
bool ReadExfatPlan(Volume& vol, const ExfatGeometry& geo, const ExfatPlan& plan, std::vector<std::byte>* out) {
  const std::uint64_t cb = geo.clusterBytes();
  for (const ExfatRun& run : plan.runs) {
    for (std::uint64_t off = 0; off < std::uint64_t{run.count} * cb;) {
      const std::uint64_t len = std::min(kReadMax * 4, std::uint64_t{run.count} * cb - off);
      const std::size_t at = out->size();
      out->resize(at + static_cast<std::size_t>(len));
      if (!ReadExact(vol, geo.ClusterOffset(run.first) + off, std::span(*out).subspan(at))) {
        out->resize(at);
        return false;
      }
      off += len;
    }
  }
  return true;
}

}  // namespace fernquill
