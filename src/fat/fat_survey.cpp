#include "fat/fat_survey.h"

#include <algorithm>
#include <bit>

#include "volume/volume.h"

namespace fernquill {
namespace {

constexpr std::size_t kTableChunk = 4 << 20;

void Append(std::vector<ClusterRun>& runs, std::uint32_t c) {
  if (!runs.empty() && runs.back().first + runs.back().count == c)
    ++runs.back().count;
  else
    runs.push_back({c, 1});
}

}  // namespace

bool ClusterMap::ReadTable(Volume& vol, const FatGeometry& g, const ScanControl& ctl, bool* stopped) {
  *stopped = false;
  max_cluster_ = g.maxCluster();
  cluster_bytes_ = g.clusterBytes();
  const std::size_t words = (static_cast<std::size_t>(max_cluster_) >> 6) + 1;
  used_.assign(words, 0);
  claimed_.assign(words, 0);
  free_ = 0;
  const std::uint64_t entries = static_cast<std::uint64_t>(max_cluster_) + 1;
  const std::uint64_t base = g.SectorOffset(g.fatStart);
  std::vector<std::byte> buf;
  if (g.type == FatType::kFat12) {
    // At most 4085 entries of 12 bits: the whole table in one read.
    buf.resize(static_cast<std::size_t>((entries * 3 + 1) / 2 + 1));
    if (!ReadExact(vol, base, buf)) return false;
    for (std::uint32_t c = 2; c <= max_cluster_; ++c) {
      auto v = DecodeFat12Entry(buf, c);
      if (!v) return false;
      if (*v != 0) Set(used_, c); else ++free_;
    }
  } else {
    const std::size_t width = g.type == FatType::kFat16 ? 2 : 4;
    const std::uint64_t total = entries * width;
    for (std::uint64_t off = 0; off < total; off += kTableChunk) {
      if (ctl.stopped()) {
        *stopped = true;
        return false;
      }
      buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kTableChunk, total - off)));
      if (!ReadExact(vol, base + off, buf)) return false;
      const auto first = static_cast<std::uint32_t>(off / width);
      const auto n = static_cast<std::uint32_t>(buf.size() / width);
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t c = first + k;
        if (c < 2) continue;
        std::uint32_t v = 0;
        if (width == 2) {
          v = std::to_integer<std::uint32_t>(buf[2 * k]) | std::to_integer<std::uint32_t>(buf[2 * k + 1]) << 8;
        } else {
          v = (std::to_integer<std::uint32_t>(buf[4 * k]) | std::to_integer<std::uint32_t>(buf[4 * k + 1]) << 8 |
               std::to_integer<std::uint32_t>(buf[4 * k + 2]) << 16 | std::to_integer<std::uint32_t>(buf[4 * k + 3]) << 24) &
              0x0FFFFFFF;
        }
        if (v != 0) Set(used_, c); else ++free_;
      }
      if (ctl.progress) ctl.progress(off + buf.size(), total);
    }
  }
  Set(used_, 0);
  Set(used_, 1);
  return true;
}

void ClusterMap::AddDeletedFile(std::uint32_t first, std::uint64_t size) {
  if (first < 2 || first > max_cluster_ || size == 0) return;
  pending_.push_back({first, Needed(size), {}});
}

void ClusterMap::AddDeletedDir(std::uint32_t first, const std::vector<std::uint32_t>& clusters) {
  if (first < 2 || first > max_cluster_) return;
  pending_.push_back({first, 0, clusters});
}

std::uint32_t ClusterMap::NextStart(std::uint32_t c) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), c);
  return it == starts_.end() ? max_cluster_ + 1 : *it;
}

void ClusterMap::Finish() {
  starts_.clear();
  for (const Pending& p : pending_)
    if (!used(p.first)) starts_.push_back(p.first);
  std::sort(starts_.begin(), starts_.end());
  for (const Pending& p : pending_) {
    if (used(p.first)) continue;  // overwritten: claims nothing
    if (p.clusters == 0) {
      Set(claimed_, p.first);
      for (std::uint32_t c : p.dir_clusters)
        if (c >= 2 && c <= max_cluster_ && !used(c)) Set(claimed_, c);
      continue;
    }
    // Extents of different starts lie between different pairs of starts: the whole loop
    // visits each cluster a bounded number of times (once per entry sharing its start).
    const std::uint32_t end = NextStart(p.first);
    std::uint64_t have = 0;
    for (std::uint32_t c = p.first; c < end && have < p.clusters; ++c) {
      if (used(c)) continue;
      Set(claimed_, c);
      ++have;
    }
  }
  pending_.clear();
  pending_.shrink_to_fit();
}

FatCopyPlan ClusterMap::Plan(std::uint32_t first, std::uint64_t size, ClusterVerdict* verdict) const {
  FatCopyPlan plan;
  *verdict = ClusterVerdict::kIntact;
  if (size == 0) return plan;
  if (first < 2 || first > max_cluster_) {
    plan.shortfall = CopyStatus::kBadRecord;
    *verdict = ClusterVerdict::kOverwritten;
    return plan;
  }
  const std::uint64_t needed = Needed(size);
  std::uint64_t have = 0;
  if (used(first)) {
    // The entry still names its first cluster; the rest comes from the free clusters after it.
    *verdict = ClusterVerdict::kOverwritten;
    Append(plan.runs, first);
    ++have;
    for (std::uint32_t c = first + 1; have < needed && c <= max_cluster_; ++c) {
      if (used(c)) continue;
      Append(plan.runs, c);
      ++have;
    }
    if (have < needed) plan.shortfall = CopyStatus::kReadError;
    return plan;
  }
  const auto same = std::equal_range(starts_.begin(), starts_.end(), first);
  if (same.second - same.first > 1) *verdict = ClusterVerdict::kPartial;  // another entry starts here

  const std::uint32_t end = NextStart(first);
  // Free clusters in [first, end): counted a word at a time.
  std::uint64_t free_before_end = 0;
  for (std::uint32_t c = first; c < end && free_before_end < needed;) {
    if ((c & 63) == 0 && end - c >= 64) {
      free_before_end += 64 - std::popcount(used_[c >> 6]);
      c += 64;
      continue;
    }
    if (!used(c)) ++free_before_end;
    ++c;
  }
  const bool fits = free_before_end >= needed;
  for (std::uint32_t c = first; have < needed && c <= max_cluster_;) {
    // Past the next start, only clusters no other deleted entry claims (whole words of
    // blocked clusters are skipped at once).
    const bool own = c < end;
    if (!own && (c & 63) == 0) {
      const std::uint64_t blocked = used_[c >> 6] | claimed_[c >> 6];
      if (blocked == ~std::uint64_t{0}) {
        if (c > max_cluster_ - 64) break;
        c += 64;
        continue;
      }
    }
    if (!used(c) && (own || !Bit(claimed_, c))) {
      Append(plan.runs, c);
      ++have;
    }
    if (fits && !own) break;  // cannot happen: a fitting file ends before the next start
    if (c == max_cluster_) break;
    ++c;
  }
  if (have < needed) {
    plan.shortfall = CopyStatus::kReadError;
    *verdict = ClusterVerdict::kPartial;
  }
  return plan;
}

}  // namespace fernquill
