// The exFAT search of the deep scan: entry sets and boot sectors anywhere (exfat_traces.h),
// the old cluster heap solved from the directories, and for each heap a tree rebuilt from the
// sets: a set belongs to the directory whose clusters (contiguous from its first, as long as
// its data length) hold it, or to the root when it lies in the root's first cluster; what lies
// in no directory found is in the orphan folder. Files are read from their first cluster on,
// contiguously, with the old geometry (a file stored as one run is read exactly so; the chain
// of one that was not is gone with the old table).
#include <algorithm>
#include <map>

#include "deep/exfat_traces.h"
#include "deep/found_tree.h"
#include "deep/trace_search.h"
#include "util/times.h"

namespace fernquill {
namespace {

// Entry sets kept at most (some 150 bytes each with their names); a volume with more solves from these.
constexpr std::size_t kMaxSets = std::size_t{1} << 19;
constexpr std::size_t kMaxRoots = 4096;
constexpr std::size_t kMaxBoots = 4096;
// A directory holds at most 256 MiB of entries.
constexpr std::uint64_t kDirMaxBytes = std::uint64_t{256} << 20;

std::uint64_t TimeWords(std::uint32_t stamp, std::uint8_t tens) {
  if (FatTimeToUnix(static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp & 0xFFFF)) == INT64_MIN)
    return kNoStoredTime;
  return static_cast<std::uint64_t>(tens > 199 ? 0 : tens) << 32 | stamp;
}

Entry ItemEntry(const ExfatItem& it) {
  Entry e;
  e.name = it.name;
  e.deleted = true;
  e.directory = it.directory;
  e.time_base = TimeBase::kFatLocal;
  e.size = it.directory ? 0 : it.dataLength;
  e.created = TimeWords(it.created, it.created10ms);
  e.modified = TimeWords(it.modified, it.modified10ms);
  const std::uint64_t accessed = TimeWords(it.accessed, 0);
  if (accessed != kNoStoredTime) e.accessed = accessed;
  return e;
}

class ExfatTraceSearch final : public TraceSearch {
 public:
  void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
    if (sets_.size() < kMaxSets) FindExfatTraces(offset, bytes, &sets_, &roots_);
    if (roots_.size() > kMaxRoots) roots_.resize(kMaxRoots);
    // Boot sectors: the name at 3 is the cheap test.
    for (std::size_t off = 0; bytes.size() - off >= 512 && boots_.size() < kMaxBoots; off += 512) {
      if (std::to_integer<std::uint8_t>(bytes[off + 3]) != 'E') continue;
      ExfatBootTrace b;
      if (LooksLikeExfatBoot(offset + off, bytes.subspan(off, 512), &b)) boots_.push_back(b);
    }
  }

  std::vector<FoundVolume> Solve(const VolumeSource& source, const std::vector<ByteRange>& listed,
                                 const ScanControl& ctl) override;

 private:
  std::vector<ExfatSetTrace> sets_;  // in volume order
  std::vector<std::uint64_t> roots_;
  std::vector<ExfatBootTrace> boots_;
};

std::vector<FoundVolume> ExfatTraceSearch::Solve(const VolumeSource& source, const std::vector<ByteRange>& listed,
                                                 const ScanControl& ctl) {
  std::vector<FoundVolume> out;
  if (sets_.empty()) return out;
  const std::vector<ByteRange> known = MergedRanges(listed);
  std::vector<ExfatSetTrace> fresh;
  for (ExfatSetTrace& s : sets_)
    if (!MeetsRange(known, s.offset, s.offset + std::uint64_t{s.entries} * kExfatEntryBytes)) fresh.push_back(std::move(s));
  sets_.clear();
  const std::vector<ExfatLayout> layouts = SolveExfatLayouts(fresh, boots_);
  auto vol = OpenVolume(source);
  if (!vol) return out;
  const std::uint64_t volume_bytes = vol->Size();
  std::vector<bool> taken(fresh.size(), false);
  for (const ExfatLayout& layout : layouts) {
    if (ctl.stopped()) break;
    const std::uint64_t h = layout.heap;
    const std::uint64_t cb = layout.cluster_bytes;
    auto offset_of = [&](std::uint32_t c) { return h + static_cast<std::uint64_t>(c - 2) * cb; };
    // The directories of this heap: where their entries lie, by their sets.
    struct Region {
      std::uint64_t begin, end;
      std::size_t set;  // the directory's own set; kRootRegion, or kNameless for one no set names
    };
    constexpr std::size_t kRootRegion = SIZE_MAX;
    constexpr std::size_t kNameless = SIZE_MAX - 1;
    std::vector<Region> regions;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      const ExfatItem& it = fresh[i].item;
      if (taken[i] || !it.directory || it.firstCluster < 2 || it.dataLength == 0) continue;
      const std::uint64_t b = offset_of(it.firstCluster);
      const std::uint64_t len = (std::min(it.dataLength, kDirMaxBytes) + cb - 1) / cb * cb;
      if (b >= volume_bytes) continue;
      regions.push_back({b, b + len, i});
    }
    for (std::uint64_t r : roots_)
      if (r >= h && (r - h) % cb == 0) regions.push_back({r, r + cb, kRootRegion});
    auto by_begin = [](const Region& a, const Region& b) { return a.begin != b.begin ? a.begin < b.begin : a.set < b.set; };
    std::sort(regions.begin(), regions.end(), by_begin);
    // A set's directory: the region that begins last at or before it and holds it.
    auto owner = [&](std::uint64_t at) -> const Region* {
      auto it = std::upper_bound(regions.begin(), regions.end(), at, [](std::uint64_t x, const Region& r) { return x < r.begin; });
      while (it != regions.begin()) {
        --it;
        if (it->end > at) return &*it;
        if (at - it->begin > kDirMaxBytes) break;
      }
      return nullptr;
    };
    // Directories whose own set is gone: a set that begins a cluster of this heap outside every
    // directory found begins one (or a further cluster of one, when it follows such a cluster).
    std::vector<Region> nameless;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      const std::uint64_t p = fresh[i].offset;
      if (taken[i] || !fresh[i].head || p < h || (p - h) % cb != 0 || owner(p) != nullptr) continue;
      if (!nameless.empty() && nameless.back().end > p) continue;
      if (!nameless.empty() && nameless.back().end == p)
        nameless.back().end += cb;
      else
        nameless.push_back({p, p + cb, kNameless});
    }
    regions.insert(regions.end(), nameless.begin(), nameless.end());
    std::sort(regions.begin(), regions.end(), by_begin);
    // Which sets this heap explains: those inside one of its directories.
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < fresh.size(); ++i)
      if (!taken[i] && owner(fresh[i].offset) != nullptr) mine.push_back(i);
    if (mine.empty()) continue;

    FoundTree tree;
    std::vector<ByteRange> claimed;
    std::vector<ByteRange> dir_ranges;
    for (const Region& r : regions) dir_ranges.push_back({r.begin, r.end});
    dir_ranges = MergedRanges(std::move(dir_ranges));
    std::map<std::size_t, std::uint64_t> folder_of;  // directory set → its folder
    std::map<std::uint64_t, std::uint64_t> nameless_folder;  // where it begins → its folder
    for (const Region& r : regions) {
      claimed.push_back({r.begin, std::min(r.end, volume_bytes)});
      if (r.set == kNameless) {
        Entry e;
        e.name_source = NameSource::kFirstCluster;
        e.name_number = (r.begin - h) / cb + 2;
        e.deleted = true;
        nameless_folder[r.begin] = tree.AddFolder(FoundTree::kOrphans, std::move(e));
        continue;
      }
      if (r.set == kRootRegion || folder_of.count(r.set) != 0) continue;
      folder_of[r.set] = tree.AddFolder(FoundTree::kOrphans, ItemEntry(fresh[r.set].item));
    }
    std::uint64_t traces = 0;
    for (std::size_t i : mine) {
      taken[i] = true;
      ++traces;
      const ExfatSetTrace& s = fresh[i];
      const Region* r = owner(s.offset);
      const std::uint64_t parent = r->set == kRootRegion ? FoundTree::kRoot
                                   : r->set == kNameless  ? nameless_folder[r->begin]
                                                          : folder_of[r->set];
      if (auto f = folder_of.find(i); f != folder_of.end()) {
        tree.Move(f->second, parent);
        continue;
      }
      if (s.item.directory) {
        tree.AddFolder(parent, ItemEntry(s.item));
        continue;
      }
      Entry e = ItemEntry(s.item);
      const std::uint64_t size = s.item.dataLength;
      std::uint64_t at = 0, stored = 0;
      e.recoverability = Recoverability::kIntact;
      if (size > 0) {
        if (s.item.firstCluster < 2) {
          e.recoverability = Recoverability::kOverwritten;
        } else {
          at = offset_of(s.item.firstCluster);
          const std::uint64_t end = at + (size + cb - 1) / cb * cb;
          stored = at < volume_bytes ? std::min(s.item.validLength, volume_bytes - at) : 0;
          if (MeetsRange(known, at, at + cb))
            e.recoverability = Recoverability::kOverwritten;
          else if (end > volume_bytes || MeetsRange(known, at, end) || MeetsRange(dir_ranges, at, end))
            e.recoverability = Recoverability::kPartial;
          else if (!s.item.noFatChain)
            // Stored along a chain (the old table is gone): past its first cluster it may have
            // lain elsewhere.
            e.recoverability = Recoverability::kUnknown;
          if (stored > 0) claimed.push_back({at, at + (stored + cb - 1) / cb * cb});
        }
      }
      tree.AddFile(parent, std::move(e), at, stored);
    }
    FoundVolume f;
    f.kind = "exFAT";
    f.cluster_size = layout.cluster_bytes;
    f.cluster_base = h;
    f.traces = traces;
    f.start = h;
    for (const ExfatBootTrace& b : boots_)
      if (b.heap == h && b.cluster_bytes == layout.cluster_bytes) f.start = b.start;
    f.claimed = MergedRanges(std::move(claimed));
    f.engine = std::move(tree).MakeEngine(source, f.kind);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::unique_ptr<TraceSearch> MakeExfatTraceSearch() { return std::make_unique<ExfatTraceSearch>(); }

}  // namespace fernquill
