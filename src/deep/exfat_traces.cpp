/*
 * Picks exFAT directory remains out of raw blocks and works out which cluster heaps they came
 * from. FindExfatTraces runs on each block and gathers entry sets and root beginnings, while
 * LooksLikeExfatBoot turns a boot sector into the placement it states. SolveExfatLayouts then
 * takes the gathered sets and boot sectors and picks one placement per round, until none has
 * enough support. No state is kept between calls; the lists belong to the caller.
 */
#include "deep/exfat_traces.h"

#include <algorithm>
#include <map>

#include "exfat/exfat_boot.h"

namespace fernquill {
namespace {

// Types are compared with the top bit masked off: 0x85 & 0x7F = 0x05, so entries in use and
// deleted ones both match.
constexpr std::uint8_t kFileType = 0x05;    // 0x85 in use
constexpr std::uint8_t kStreamType = 0x40;  // 0xC0 in use
constexpr int kMinClusterShift = 9;
constexpr int kMaxClusterShift = 25;  // 32 MiB
// Bounds on the solving work: directories and beginnings taken into account.
// (each pair of a directory and a beginning makes a vote per cluster size).
constexpr std::size_t kMaxDirs = 4096;
constexpr std::size_t kMaxHeads = 1 << 16;
constexpr std::size_t kMaxPairs = 1 << 16;
constexpr std::size_t kMaxLayouts = 16;

std::uint8_t Type(ByteSpan b, std::size_t at) { return std::to_integer<std::uint8_t>(b[at]); }

bool EntryType(std::uint8_t t) {
  switch (t & 0x7F) {
    case 0x05: case 0x40: case 0x41: return true;
    default: return false;
  }
}

}  // namespace

void FindExfatTraces(std::uint64_t offset, ByteSpan block, std::vector<ExfatSetTrace>* sets,
                     std::vector<std::uint64_t>* roots) {
  const std::size_t n = block.size() / kExfatEntryBytes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = i * kExfatEntryBytes;
    const std::uint8_t t = Type(block, at);
    if (t == 0x81 && i + 1 < n && Type(block, at + kExfatEntryBytes) == 0x82) {
      const bool label = i > 0 && Type(block, at - kExfatEntryBytes) == 0x83;
      roots->push_back(offset + at - (label ? kExfatEntryBytes : 0));
      continue;
    }
    // The cheap test first: a file entry followed by a stream extension.
    if ((t & 0x7F) != kFileType || i + 2 >= n || (Type(block, at + kExfatEntryBytes) & 0x7F) != kStreamType) continue;
    // The second byte counts the entries after the file entry, hence the + 1. A set needs at least
    // a file, a stream and a name entry.
    const std::size_t count = std::size_t{Type(block, at + 1)} + 1;
    if (count < 3 || count > n - i) continue;
    std::vector<ExfatItem> items;
    DecodeExfatEntrySets(block.subspan(at, count * kExfatEntryBytes), true, &items);
    // A rejected set advances the loop by one entry only, so a real set that starts inside the
    // bytes it claimed is still found.
    if (items.size() != 1 || !items[0].checksumOk) continue;
    ExfatSetTrace s;
    s.offset = offset + at;
    s.entries = static_cast<std::uint32_t>(count);
    // At the start of the block no earlier entry can be seen, so i == 0 passes as a beginning.
    s.head = at % 512 == 0 && (i == 0 || !EntryType(Type(block, at - kExfatEntryBytes)));
    s.item = std::move(items[0]);
    sets->push_back(std::move(s));
    // The loop's ++i adds the last step: a set of 3 at i = 4 continues at 7.
    i += count - 1;
  }
}

bool LooksLikeExfatBoot(std::uint64_t offset, ByteSpan sector, ExfatBootTrace* out) {
  ExfatGeometry g;
  if (!HasExfatName(sector) || !ParseExfatBoot(sector, 0, &g)) return false;
  out->start = offset;
  out->heap = offset + (static_cast<std::uint64_t>(g.heapOffset) << g.sectorShift);
  out->cluster_bytes = g.clusterBytes();
  return true;
}

std::vector<ExfatLayout> SolveExfatLayouts(std::span<const ExfatSetTrace> sets, std::span<const ExfatBootTrace> boots) {
  std::vector<std::uint32_t> dirs;
  std::vector<std::uint64_t> heads;
  for (const ExfatSetTrace& s : sets) {
    if (s.item.directory && s.item.firstCluster >= 2 && s.item.dataLength > 0 && dirs.size() < kMaxDirs)
      dirs.push_back(s.item.firstCluster);
    if (s.head && heads.size() < kMaxHeads) heads.push_back(s.offset);
  }
  std::sort(dirs.begin(), dirs.end());
  // A cluster number left in twice would vote twice for the same placement, and one directory
  // could then reach the two votes needed.
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::sort(heads.begin(), heads.end());
  heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
  // Trims the directories to bound the votes: 1000 beginnings leave 65. Two are always kept, since
  // a placement without a boot sector needs two votes.
  if (!heads.empty() && dirs.size() > kMaxPairs / heads.size()) dirs.resize(std::max<std::size_t>(2, kMaxPairs / heads.size()));
  std::map<std::pair<std::uint32_t, std::uint64_t>, bool> booted;
  for (const ExfatBootTrace& b : boots) booted[{b.cluster_bytes, b.heap}] = true;

  std::vector<bool> used(dirs.size(), false);
  std::vector<ExfatLayout> out;
  while (out.size() < kMaxLayouts) {
    // Every placement a directory and a beginning give, once per directory (beginnings are
    // distinct, so one directory gives each placement once); equal placements are counted.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> keys;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      if (used[d]) continue;
      for (int shift = kMinClusterShift; shift <= kMaxClusterShift; ++shift) {
        // Clusters count from 2, and the filter above keeps smaller numbers out, so this cannot
        // wrap. A beginning nearer the start than this is skipped below.
        const std::uint64_t before = static_cast<std::uint64_t>(dirs[d] - 2) << shift;
        for (std::uint64_t p : heads)
          if (p >= before) keys.push_back({std::uint32_t{1} << shift, p - before});
      }
    }
    // Sorting puts equal placements side by side to be counted as runs. Directories 5 and 9
    // beginning at 1060864 and 1077248 both give heap 1048576 at 4096 bytes per cluster, a run of
    // 2.
    std::sort(keys.begin(), keys.end());
    ExfatLayout best;
    std::uint32_t best_score = 0;
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      const auto key = keys[i];
      const auto n = static_cast<std::uint32_t>(j - i);
      i = j;
      // A matching boot sector adds one to the score but not to the stored votes. On equal scores
      // the larger cluster size wins.
      const std::uint32_t score = n + (booted.count(key) != 0 ? 1 : 0);
      if (score > best_score || (score == best_score && key.first > best.cluster_bytes)) {
        best_score = score;
        best = {key.second, key.first, n};
      }
    }
    // Also ends the search once every directory is used, as no keys are left then.
    if (best_score < 2) break;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      if (used[d]) continue;
      const std::uint64_t p = best.heap + static_cast<std::uint64_t>(dirs[d] - 2) * best.cluster_bytes;
      // Directories this placement explains drop out of later rounds. At least one does each time,
      // as the winner came from an unused directory and a known beginning.
      if (std::binary_search(heads.begin(), heads.end(), p)) used[d] = true;
    }
    out.push_back(best);
  }
  return out;
}

}  // namespace fernquill
