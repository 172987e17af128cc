#include "fat/fat_survey.h"

#include <algorithm>
#include <bit>

#include "volume/volume.h"

namespace fernquill {
namespace {

constexpr std::size_t kTableChunk = 4 << 20;

}  // namespace

InterleaveSolution SolveInterleaved(
    const std::vector<std::uint32_t>& free_clusters, const std::vector<InterleavedFile>& files,
    const std::function<bool(std::size_t, const std::vector<std::uint32_t>&)>& accept) {
  InterleaveSolution out;
  std::uint64_t total = 0;
  for (const InterleavedFile& f : files) total += f.clusters;
  if (files.empty() || total != free_clusters.size() || free_clusters.front() != files.front().start) return out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].clusters == 0 || (i > 0 && files[i].start <= files[i - 1].start)) return out;
    if (!std::binary_search(free_clusters.begin(), free_clusters.end(), files[i].start)) return out;
  }
  // Depth-first over the clusters in order: a file's start is its own; any other cluster goes
  // to a file already started that still needs some. Stops at the second fit, or when the
  // search grows too long to tell (several, then).
  constexpr std::uint64_t kMaxSteps = 1 << 20;
  std::uint64_t steps = 0;
  std::size_t found = 0;
  std::vector<std::vector<std::uint32_t>> taken(files.size());
  std::function<bool(std::size_t)> place = [&](std::size_t k) -> bool {  // false: stop
    if (++steps > kMaxSteps) {
      found = 2;
      return false;
    }
    if (k == free_clusters.size()) {
      for (std::size_t i = 0; accept && i < files.size(); ++i)
        if (!accept(i, taken[i])) return true;
      if (++found == 1) out.clusters = taken;
      return found < 2;
    }
    const std::uint32_t c = free_clusters[k];
    auto owner = std::find_if(files.begin(), files.end(), [c](const InterleavedFile& f) { return f.start == c; });
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (owner != files.end() ? i != static_cast<std::size_t>(owner - files.begin())
                               : (files[i].start > c || taken[i].empty()))
        continue;
      if (taken[i].size() >= files[i].clusters) continue;
      taken[i].push_back(c);
      const bool go_on = place(k + 1);
      taken[i].pop_back();
      if (!go_on) return false;
    }
    return true;
  };
  place(0);
  out.kind = found == 0 ? InterleaveSolution::Kind::kNone
                        : found == 1 ? InterleaveSolution::Kind::kUnique : InterleaveSolution::Kind::kSeveral;
  if (out.kind != InterleaveSolution::Kind::kUnique) out.clusters.clear();
  return out;
}

bool ClusterMap::ReadTable(Volume& vol, const FatGeometry& g, const ScanControl& ctl, bool* stopped,
                           FatCopyTally* copies) {
  *stopped = false;
  max_cluster_ = g.maxCluster();
  cluster_bytes_ = g.clusterBytes();
  const std::size_t words = (static_cast<std::size_t>(max_cluster_) >> 6) + 1;
  used_.assign(words, 0);
  free_ = 0;
  const std::uint64_t entries = static_cast<std::uint64_t>(max_cluster_) + 1;
  const std::uint64_t base = g.SectorOffset(g.fatStart);
  // The second copy, read beside the first where it is to be compared.
  const bool compare = copies != nullptr && g.fatCopies >= 2;
  const std::uint64_t base2 = g.SectorOffset(static_cast<std::uint64_t>(g.fatStart) + g.fatSectors);
  std::vector<std::byte> buf, buf2;
  // Counts the entries of clusters [from, to) of the piece read as alike or not in both copies.
  auto tally = [&](std::uint32_t from, std::uint32_t to, bool second_read, auto decode) {
    for (std::uint32_t c = std::max<std::uint32_t>(from, 2); c < to; ++c) {
      if (!second_read) {
        ++copies->unread;
        continue;
      }
      const auto first_copy = decode(buf, c);
      const auto second_copy = decode(buf2, c);
      if (first_copy == second_copy) {
        ++copies->alike;
        continue;
      }
      ++copies->differ;
      // A cluster either copy gives to a chain may hold a file's bytes: no deleted file is
      // promised it as free on the word of one damaged copy.
      if (first_copy && *first_copy == 0 && second_copy && *second_copy != 0) {
        Set(used_, c);
        --free_;
      }
    }
  };
  if (g.type == FatType::kFat12) {
    // At most 4085 entries of 12 bits: the whole table in one read.
    buf.resize(static_cast<std::size_t>((entries * 3 + 1) / 2 + 1));
    if (!ReadExact(vol, base, buf)) return false;
    for (std::uint32_t c = 2; c <= max_cluster_; ++c) {
      auto v = DecodeFat12Entry(buf, c);
      if (!v) return false;
      if (*v != 0) Set(used_, c); else ++free_;
    }
    if (compare) {
      buf2.resize(buf.size());
      tally(2, max_cluster_ + 1, ReadExact(vol, base2, buf2),
            [](ByteSpan t, std::uint32_t c) { return DecodeFat12Entry(t, c); });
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
      if (compare) {
        buf2.resize(buf.size());
        const bool read2 = ReadExact(vol, base2 + off, buf2);
        if (width == 2)
          tally(first, first + n, read2, [&](ByteSpan t, std::uint32_t c) { return DecodeFat16Entry(t, c - first); });
        else
          tally(first, first + n, read2, [&](ByteSpan t, std::uint32_t c) { return DecodeFat32Entry(t, c - first); });
      }
      if (ctl.progress) ctl.progress(off + buf.size(), total);
    }
  }
  Set(used_, 0);
  Set(used_, 1);
  return true;
}

void ClusterMap::AddDeletedFile(std::uint32_t first, std::uint64_t size, std::uint32_t stamp) {
  if (first < 2 || first > max_cluster_ || size == 0) return;
  pending_.push_back({first, Needed(size), stamp, {}});
}

void ClusterMap::AddDeletedDir(std::uint32_t first, const std::vector<std::uint32_t>& clusters) {
  if (first < 2 || first > max_cluster_) return;
  pending_.push_back({first, 0, UINT32_MAX, clusters});
}

std::uint32_t ClusterMap::NextStart(std::uint32_t c) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), Start{c, UINT32_MAX});
  return it == starts_.end() ? max_cluster_ + 1 : it->first;
}

void ClusterMap::Finish() {
  starts_.clear();
  extents_.clear();
  taken_.clear();
  doubtful_.clear();
  dir_claimed_.assign(used_.size(), 0);
  for (const Pending& p : pending_)
    if (!used(p.first)) starts_.push_back({p.first, p.stamp});
  std::sort(starts_.begin(), starts_.end());
  for (const Pending& p : pending_) {
    if (used(p.first)) continue;  // overwritten: claims nothing
    if (p.clusters == 0) {
      Set(dir_claimed_, p.first);
      for (std::uint32_t c : p.dir_clusters)
        if (c >= 2 && c <= max_cluster_ && !used(c)) Set(dir_claimed_, c);
      continue;
    }
    // Extents of different starts lie between different pairs of starts: the whole loop
    // visits each cluster a bounded number of times (once per entry sharing its start).
    const std::uint32_t end = NextStart(p.first);
    std::uint64_t have = 0;
    std::uint32_t last = p.first;
    for (std::uint32_t c = p.first; c < end && have < p.clusters; ++c) {
      if (used(c)) continue;
      last = c;
      ++have;
    }
    extents_.push_back({p.first, last, p.stamp});
  }
  // One extent per start: the longest, with the newest time.
  std::sort(extents_.begin(), extents_.end(), [](const Extent& a, const Extent& b) { return a.first < b.first; });
  std::vector<Extent> merged;
  for (const Extent& e : extents_) {
    if (!merged.empty() && merged.back().first == e.first) {
      merged.back().last = std::max(merged.back().last, e.last);
      merged.back().stamp = std::max(merged.back().stamp, e.stamp);
    } else {
      merged.push_back(e);
    }
  }
  extents_ = std::move(merged);
  // Files that went through older claims: those claims' starts are marked as taken.
  for (const Pending& p : pending_) {
    if (p.clusters == 0 || used(p.first)) continue;
    ClusterVerdict v;
    std::vector<std::uint32_t> ignored, crossed;
    PlanRuns(p.first, p.clusters * cluster_bytes_, p.stamp, &v, &ignored, &crossed);
    taken_.insert(taken_.end(), ignored.begin(), ignored.end());
    doubtful_.insert(doubtful_.end(), crossed.begin(), crossed.end());
  }
  std::sort(taken_.begin(), taken_.end());
  taken_.erase(std::unique(taken_.begin(), taken_.end()), taken_.end());
  std::sort(doubtful_.begin(), doubtful_.end());
  doubtful_.erase(std::unique(doubtful_.begin(), doubtful_.end()), doubtful_.end());
  std::vector<Pending> files;
  for (const Pending& p : pending_)
    if (p.clusters != 0 && !used(p.first)) files.push_back(p);
  pending_ = std::move(files);
  SolveGroups();
  pending_.clear();
  pending_.shrink_to_fit();
}

void ClusterMap::SolveGroups() {
  solved_.clear();
  // Groups stay small: a few files over a short stretch (the search is exhaustive).
  constexpr std::size_t kMaxGroupFiles = 6;
  constexpr std::uint64_t kMaxGroupClusters = 4096;
  // Deleted files by start; a start shared by two entries (or a directory's) joins no group.
  std::unordered_map<std::uint32_t, std::size_t> by_start, entries_at;
  for (const Start& st : starts_) ++entries_at[st.first];
  for (std::size_t i = 0; i < pending_.size(); ++i) by_start[pending_[i].first] = i;
  auto alone = [&](std::uint32_t c) {
    auto it = entries_at.find(c);
    return it != entries_at.end() && it->second == 1 && by_start.count(c) != 0;
  };
  auto claimed_by_dir = [&](std::uint32_t c) { return ((dir_claimed_[c >> 6] >> (c & 63)) & 1) != 0; };
  std::unordered_map<std::uint32_t, bool> tried;  // starts already in a group
  for (const Pending& p : pending_) {
    ClusterVerdict v;
    Plan(p.first, p.clusters * cluster_bytes_, p.stamp, &v);
    if (v != ClusterVerdict::kDoubtful || !alone(p.first) || tried.count(p.first) != 0) continue;
    // The free clusters from its start on, as many as it and every deleted file starting among
    // them need.
    std::vector<InterleavedFile> group{{p.first, p.clusters}};
    std::vector<std::uint32_t> stretch;
    std::uint64_t need = p.clusters;
    bool ok = true;
    for (std::uint32_t c = p.first; ok && stretch.size() < need; ++c) {
      if (c > max_cluster_ || need > kMaxGroupClusters) ok = false;
      else if (used(c) || (claimed_by_dir(c) && c != p.first)) continue;
      else {
        if (c != p.first && entries_at.count(c) != 0) {
          if (!alone(c) || group.size() == kMaxGroupFiles) ok = false;
          else {
            const Pending& q = pending_[by_start[c]];
            group.push_back({q.first, q.clusters});
            need += q.clusters;
          }
        }
        stretch.push_back(c);
      }
    }
    for (const InterleavedFile& f : group) tried[f.start] = true;
    if (!ok || group.size() < 2) continue;
    const InterleaveSolution sol = SolveInterleaved(stretch, group);
    if (sol.kind != InterleaveSolution::Kind::kUnique) continue;
    // The files not doubtful keep their plans: the solution must agree with them.
    std::vector<std::uint32_t> doubtful;
    bool agrees = true;
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Pending& q = pending_[by_start[group[i].start]];
      ClusterVerdict qv;
      const FatCopyPlan plan = Plan(q.first, q.clusters * cluster_bytes_, q.stamp, &qv);
      if (qv == ClusterVerdict::kDoubtful) {
        doubtful.push_back(q.first);
        continue;
      }
      std::vector<std::uint32_t> planned;
      for (const ClusterRun& r : plan.runs)
        for (std::uint32_t k = 0; k < r.count; ++k) planned.push_back(r.first + k);
      if (planned != sol.clusters[i]) agrees = false;
    }
    if (!agrees) continue;
    for (std::size_t i = 0; i < group.size(); ++i)
      if (std::find(doubtful.begin(), doubtful.end(), group[i].start) != doubtful.end())
        solved_[group[i].start] = sol.clusters[i];
  }
}

void ClusterMap::ClaimedRuns(std::vector<ClusterRun>* out) const {
  for (std::uint32_t c = 2; c <= max_cluster_;) {
    const std::uint64_t word = used_[c >> 6] | (c >> 6 < dir_claimed_.size() ? dir_claimed_[c >> 6] : 0);
    if ((c & 63) == 0 && word == 0) {
      c += 64;
      continue;
    }
    if ((word >> (c & 63)) & 1) AppendCluster(*out, c);
    ++c;
  }
  for (const Extent& e : extents_) out->push_back({e.first, e.last - e.first + 1});
}

FatCopyPlan ClusterMap::Plan(std::uint32_t first, std::uint64_t size, std::uint32_t stamp, ClusterVerdict* verdict) const {
  std::vector<std::uint32_t> crossed;
  FatCopyPlan plan = PlanRuns(first, size, stamp, verdict, nullptr, &crossed);
  if (*verdict == ClusterVerdict::kIntact && std::binary_search(taken_.begin(), taken_.end(), first))
    *verdict = ClusterVerdict::kPartial;  // a newer file was written over its clusters
  if (*verdict == ClusterVerdict::kIntact &&
      (!crossed.empty() || std::binary_search(doubtful_.begin(), doubtful_.end(), first)))
    *verdict = ClusterVerdict::kDoubtful;
  if (*verdict == ClusterVerdict::kDoubtful) {
    // One assignment explains its group: its clusters are known.
    auto it = solved_.find(first);
    if (it != solved_.end() && it->second.size() == Needed(size)) {
      plan = {};
      for (std::uint32_t c : it->second) AppendCluster(plan.runs, c);
      *verdict = ClusterVerdict::kIntact;
    }
  }
  return plan;
}

FatCopyPlan ClusterMap::PlanRuns(std::uint32_t first, std::uint64_t size, std::uint32_t stamp,
                                 ClusterVerdict* verdict, std::vector<std::uint32_t>* ignored,
                                 std::vector<std::uint32_t>* crossed) const {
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
    AppendCluster(plan.runs, first);
    ++have;
    for (std::uint32_t c = first + 1; have < needed && c <= max_cluster_; ++c) {
      if (used(c)) continue;
      AppendCluster(plan.runs, c);
      ++have;
    }
    if (have < needed) plan.shortfall = CopyStatus::kReadError;
    return plan;
  }
  // Others that start here: a newer (or as new) one makes this one partial; the newest older
  // one tells which older claims this file may go through.
  std::uint32_t through = 0;
  bool had_older = false;
  const auto same = std::equal_range(starts_.begin(), starts_.end(), Start{first, 0},
                                     [](const Start& a, const Start& b) { return a.first < b.first; });
  bool self_seen = false;
  for (auto it = same.first; it != same.second; ++it) {
    if (it->stamp == stamp && !self_seen) {
      self_seen = true;  // this entry itself
      continue;
    }
    // Times have two seconds' grain: one as new as this may still be the older of the two.
    if (it->stamp >= stamp) *verdict = ClusterVerdict::kPartial;
    if (it->stamp <= stamp) had_older = true;
  }
  // Written into an older deleted file's clusters: written after a deletion, so the claims of
  // files no newer than this one may be of files deleted by then too.
  if (had_older) through = stamp;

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
  if (free_before_end >= needed) {
    for (std::uint32_t c = first; have < needed && c < end; ++c) {
      if (used(c)) continue;
      AppendCluster(plan.runs, c);
      ++have;
    }
    return plan;
  }
  // Past the next start: free clusters that no deleted directory read and no other deleted
  // file claims, unless that file is old enough to have been deleted before this one was
  // written. Whole words of used clusters and whole blocking extents are passed at once.
  auto ext = std::upper_bound(extents_.begin(), extents_.end(), first,
                              [](std::uint32_t c, const Extent& e) { return c < e.first; });
  // Claims of older files stepped over: right when those files were still there as this one
  // was written. Crossing a newer file's claim shows that files here were deleted between
  // writes, and then the older ones may have been written over as well.
  std::vector<std::uint32_t> older;
  const std::size_t crossed_before = crossed ? crossed->size() : 0;
  for (std::uint32_t c = first; have < needed && c <= max_cluster_;) {
    if ((c & 63) == 0 && c + 63 <= max_cluster_ && (used_[c >> 6] | dir_claimed_[c >> 6]) == ~std::uint64_t{0}) {
      c += 64;
      continue;
    }
    if (c >= end) {
      while (ext != extents_.end() && ext->last < c) ++ext;
      if (ext != extents_.end() && ext->first <= c && ext->first != first) {
        if (!(had_older && ext->stamp <= through)) {
          if (crossed && ext->stamp >= stamp && (crossed->empty() || crossed->back() != ext->first))
            crossed->push_back(ext->first);
          else if (crossed && ext->stamp < stamp && (older.empty() || older.back() != ext->first))
            older.push_back(ext->first);
          if (ext->last >= max_cluster_) break;
          c = ext->last + 1;
          continue;
        }
        if (ignored && (ignored->empty() || ignored->back() != ext->first) && !used(c)) ignored->push_back(ext->first);
      }
    }
    if (!used(c) && (c < end || !((dir_claimed_[c >> 6] >> (c & 63)) & 1))) {
      AppendCluster(plan.runs, c);
      ++have;
    }
    if (c == max_cluster_) break;
    ++c;
  }
  if (crossed && crossed->size() > crossed_before) crossed->insert(crossed->end(), older.begin(), older.end());
  if (have < needed) {
    plan.shortfall = CopyStatus::kReadError;
    *verdict = ClusterVerdict::kPartial;
  }
  return plan;
}

}  // namespace fernquill
