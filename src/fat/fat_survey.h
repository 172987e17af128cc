// What the whole volume says about its clusters, gathered once by a pass over the table and
// every directory: which clusters live files hold, where every deleted entry starts, and so
// which clusters a deleted file can still call its own.
//
// Claims:
//   - a cluster whose table entry is not 0 belongs to a live chain (or is bad or reserved);
//   - every deleted entry whose first cluster is free claims an extent from it: a directory
//     the clusters its listing read; a file the free clusters from its first cluster on, as
//     many as its size needs, but not past the next cluster where another deleted entry starts.
//     A deleted entry whose first cluster is in use claims nothing (its data was overwritten).
//
// Where a deleted file's bytes are taken from (its chain was zeroed when it was deleted):
//   1. when the free clusters from its first cluster up to the next start of another deleted
//      entry are enough for its size, the first of them, in order;
//   2. otherwise the free clusters from its first cluster on that no other deleted entry
//      claims, in order, until its size is reached (a file written into the holes between
//      others that were alive then, and deleted with them still there).
//   One exception to 2: a file that starts where an older deleted file starts was written
//   after that one was deleted, into its clusters, so it was written into freed space; the
//   deleted files no newer than itself are then taken as deleted by that time too, and their
//   claims do not stop it. Their own verdict then says that another file took their clusters.
//   (Times have two seconds' grain: a file exactly as old as the one it shares its start with
//   counts as older here, and both are then 部分覆盖, since which came last cannot be told.)
//   A file whose first cluster is in use is read from it and the free clusters after it, as
//   without the map.
// Rule 2 is a guess that holds only when the file is newer than every deleted file whose claim
// it steps over (those were in use when it was written, so it was written around them). When
// one of them is as new or newer, the two may as well interleave: both are then doubtful (the
// one stepped over too, since the other's missing clusters may lie inside its claim).
// Times are the entries' last-write words (date << 16 | time), which order chronologically.
// Doubtful files are then tried together with the deleted files whose starts lie among the
// free clusters they would read: when exactly one assignment of those clusters fits all of
// them (SolveInterleaved) and agrees with the plans of those not doubtful, the doubtful ones
// are read from it and called intact; otherwise they stay doubtful.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "fat/fat_copy.h"
#include "fat/fat_table.h"
#include "util/work.h"

namespace fernquill {

// How much of a deleted file's planned clusters is its own.
enum class ClusterVerdict {
  kIntact,       // all free and claimed by no other deleted entry
  kPartial,      // another deleted entry starts where it starts, or the volume ran out
  kOverwritten,  // its first cluster is in use
  kDoubtful,     // free and unclaimed, but taken by a guess another deleted file's claim makes doubtful
};

// Deleted files whose clusters interleave, solved together. Given the free clusters of a
// stretch in increasing order (the first is the first file's start) and the files that start
// in it (by increasing start, each with the clusters its size needs, their sum the stretch's
// length), an assignment gives every cluster to one file: each file its own start first, then
// clusters in increasing order, as many as it needs. kUnique when exactly one assignment fits
// (and accept, when given, takes it: a content check of file i on its clusters); kSeveral when
// more than one fits, or the search was too long to tell (then nothing is guessed); kNone when
// none does.
struct InterleavedFile {
  std::uint32_t start = 0;
  std::uint64_t clusters = 0;
};
struct InterleaveSolution {
  enum class Kind { kNone, kUnique, kSeveral } kind = Kind::kNone;
  std::vector<std::vector<std::uint32_t>> clusters;  // per file, when kUnique
};
InterleaveSolution SolveInterleaved(
    const std::vector<std::uint32_t>& free_clusters, const std::vector<InterleavedFile>& files,
    const std::function<bool(std::size_t, const std::vector<std::uint32_t>&)>& accept = {});

// Table entries compared between the first two copies of the table.
struct FatCopyTally {
  std::uint64_t alike = 0;
  std::uint64_t differ = 0;
  std::uint64_t unread = 0;  // the second copy's piece could not be read
};

class ClusterMap {
 public:
  // Reads the whole first table copy in large pieces into the map of used clusters. False when
  // a piece cannot be read or ctl stops it (then *stopped is set). copies (when given, and the
  // volume keeps a second copy in step) receives the entries of clusters 2..max compared with
  // the second copy; a cluster free in the first copy and in use in the second counts as used.
  bool ReadTable(Volume& vol, const FatGeometry& geo, const ScanControl& ctl, bool* stopped,
                 FatCopyTally* copies = nullptr);

  // Deleted entries, in any order, before Finish. stamp: last-write date << 16 | time (0 when
  // unknown).
  void AddDeletedFile(std::uint32_t first, std::uint64_t size, std::uint32_t stamp);
  void AddDeletedDir(std::uint32_t first, const std::vector<std::uint32_t>& clusters);
  // Computes the claims; after this the map is only read.
  void Finish();

  bool used(std::uint32_t c) const { return (used_[c >> 6] >> (c & 63)) & 1; }
  std::uint32_t max_cluster() const { return max_cluster_; }
  std::uint32_t cluster_bytes() const { return cluster_bytes_; }
  std::uint64_t free_clusters() const { return free_; }

  // Every cluster something claims, after Finish: those in use, those deleted directories were
  // read from, and the extents deleted files claim (which may run over clusters in use); runs
  // in cluster order, which may overlap.
  void ClaimedRuns(std::vector<ClusterRun>* out) const;

  // The clusters of a deleted file by the rules above, and how much of them is its own.
  FatCopyPlan Plan(std::uint32_t first, std::uint64_t size, std::uint32_t stamp, ClusterVerdict* verdict) const;

 private:
  // A claim: the clusters from first to last (the used ones between excepted) belong to the
  // deleted entries that start at first; stamp is the newest of their times.
  struct Extent {
    std::uint32_t first, last, stamp;
  };
  static void Set(std::vector<std::uint64_t>& v, std::uint32_t c) { v[c >> 6] |= std::uint64_t{1} << (c & 63); }
  std::uint64_t Needed(std::uint64_t size) const { return (size + cluster_bytes_ - 1) / cluster_bytes_; }
  // The next start of a deleted entry after c; max_cluster_ + 1 when none.
  std::uint32_t NextStart(std::uint32_t c) const;
  // Plan without the verdict's last step; *ignored receives the starts of the claims it went
  // through (older files taken as deleted before this one was written), *crossed those of the
  // claims it stepped over whose files are not older than it, and then those of the older
  // files it stepped over too.
  FatCopyPlan PlanRuns(std::uint32_t first, std::uint64_t size, std::uint32_t stamp, ClusterVerdict* verdict,
                       std::vector<std::uint32_t>* ignored, std::vector<std::uint32_t>* crossed) const;

  std::uint32_t max_cluster_ = 0;
  std::uint32_t cluster_bytes_ = 1;
  std::uint64_t free_ = 0;
  std::vector<std::uint64_t> used_;  // table entry not 0 (clusters 0 and 1 count as used)
  struct Pending {
    std::uint32_t first;
    std::uint64_t clusters;  // files: clusters the size needs; directories: 0
    std::uint32_t stamp;
    std::vector<std::uint32_t> dir_clusters;
  };
  std::vector<Pending> pending_;
  struct Start {
    std::uint32_t first, stamp;
    bool operator<(const Start& o) const { return first != o.first ? first < o.first : stamp < o.stamp; }
  };
  std::vector<Start> starts_;     // every deleted entry with a free first cluster, sorted
  std::vector<Extent> extents_;   // deleted files' claims, sorted by first, not overlapping
  std::vector<std::uint64_t> dir_claimed_;  // clusters deleted directories read
  std::vector<std::uint32_t> taken_;  // starts whose clusters a newer file was planned over, sorted
  std::vector<std::uint32_t> doubtful_;  // starts whose claim an older or as old file stepped over, sorted
  // Doubtful files of interleaving groups that SolveInterleaved solved: by start, their clusters.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> solved_;
  // Solves the groups of deleted files whose contiguous runs do not hold them (after the rest
  // of Finish): where one assignment fits, the group's doubtful files take it.
  void SolveGroups();
};

}  // namespace fernquill
