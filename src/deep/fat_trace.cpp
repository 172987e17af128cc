// The FAT search of the deep scan: directory sectors and boot sectors anywhere (fat_traces.h),
// the old data areas solved from the directories, and for each a tree rebuilt from them.
//
// A directory is its first cluster (the one with "." and "..") and, while a cluster of it is
// full, the next cluster when that one holds entries without a "." of its own: a directory
// grows into the next free cluster, and the old chain is gone. Clusters of entries that join no
// directory so are loose: their entries go to the orphan folder as they stand. A directory's
// name is the entry that names its first cluster in a directory found; one that no entry found
// names shows by its cluster number, in its ".." (the root when that is 0), else in the orphan
// folder. Files are read contiguously from their first cluster, as a deleted file whose chain
// is gone is.
#include <algorithm>
#include <map>

#include "deep/fat_traces.h"
#include "deep/found_tree.h"
#include "deep/trace_search.h"
#include "fat/dir_entry.h"

namespace fernquill {
namespace {

// Directory sectors kept at most (24 bytes each); a volume with more solves from these.
constexpr std::size_t kMaxDirSectors = std::size_t{1} << 20;
constexpr std::size_t kMaxBoots = 4096;
// A FAT directory holds at most 65536 entries: 2 MiB.
constexpr std::uint64_t kMaxDirBytes = std::uint64_t{2} << 20;
// The fixed root of FAT12/16 lies just before the data area; it is looked for this far back.
constexpr std::uint64_t kRootRegionBytes = 64 << 10;

Entry ItemEntry(_tagFat12Item&& it) {
  Entry e;
  e.name = it.DisplayName();
  e.deleted = true;
  e.directory = it.isDirectory;
  e.time_base = TimeBase::kFatLocal;
  e.size = it.isDirectory ? 0 : it.fileSize;
  if (ValidFatDate(it.createdDateWord) && ValidFatTime(it.createdTimeWord))
    e.created = static_cast<std::uint64_t>(it.createdHundredths) << 32 |
                static_cast<std::uint64_t>(it.createdDateWord) << 16 | it.createdTimeWord;
  if (ValidFatDate(it.modifiedDateWord) && ValidFatTime(it.modifiedTimeWord))
    e.modified = static_cast<std::uint64_t>(it.modifiedDateWord) << 16 | it.modifiedTimeWord;
  if (ValidFatDate(it.accessedDateWord)) e.accessed = static_cast<std::uint64_t>(it.accessedDateWord) << 16;
  return e;
}

// The entries of a run of directory bytes, "." and ".." left out. *ended: an end entry was met.
void DecodeDirBytes(ByteSpan bytes, std::uint32_t max_cluster, std::uint64_t volume_bytes, LfnStack& stack,
                    std::vector<_tagFat12Item>* out, bool* ended) {
  *ended = false;
  for (std::size_t off = 0; bytes.size() - off >= kDirEntrySize; off += kDirEntrySize) {
    ByteSpan e = bytes.subspan(off, kDirEntrySize);
    switch (ClassifyDirEntry(e)) {
      case DirEntryKind::kEnd:
        *ended = true;
        return;
      case DirEntryKind::kIgnored:
        break;
      case DirEntryKind::kLongName: {
        _tagLfnPiece piece;
        ParseLfnEntry(e, &piece);
        stack.push_back(std::move(piece));
        break;
      }
      case DirEntryKind::kShort: {
        if (!PlausibleShortEntry(e, max_cluster, volume_bytes) || std::to_integer<std::uint8_t>(e[0]) == '.') {
          stack.clear();
          break;
        }
        _tagFat12Item it;
        if (DecodeFatEntry(stack, e, &it)) out->push_back(std::move(it));
        break;
      }
    }
  }
}

class FatTraceSearch final : public TraceSearch {
 public:
  void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
    for (std::size_t off = 0; bytes.size() - off >= 512; off += 512) {
      const std::span<const std::byte, 512> s(bytes.data() + off, 512);
      const auto b0 = std::to_integer<std::uint8_t>(s[0]);
      if (b0 == 0) continue;
      if (b0 == 0xEB || b0 == 0xE9) {
        FatBootTrace boot;
        if (boots_.size() < kMaxBoots && LooksLikeFatBoot(s, &boot)) {
          boot.offset = offset + off;
          boots_.push_back(boot);
          continue;
        }
      }
      if (dirs_.size() >= kMaxDirSectors) continue;
      FatDirSector d;
      if (LooksLikeFatDirSector(s, &d)) {
        d.offset = offset + off;
        dirs_.push_back(d);
      }
    }
  }

  std::vector<FoundVolume> Solve(const VolumeSource& source, const std::vector<ByteRange>& listed,
                                 const ScanControl& ctl) override;

 private:
  std::vector<FatDirSector> dirs_;  // in volume order
  std::vector<FatBootTrace> boots_;
};

// One solved volume, put together.
class FatVolumeBuilder {
 public:
  FatVolumeBuilder(Volume& vol, const FatLayout& layout, const std::vector<ByteRange>& listed)
      : vol_(vol), d_(layout.data_start), s_(layout.cluster_bytes), listed_(listed) {
    const std::uint64_t size = vol.Size();
    max_cluster_ = size > d_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>((size - d_) / s_ + 1, 0x0FFFFFF6)) : 1;
    volume_bytes_ = size;
  }

  std::uint64_t ClusterAt(std::uint64_t off) const { return (off - d_) / s_ + 2; }
  std::uint64_t Offset(std::uint32_t c) const { return d_ + static_cast<std::uint64_t>(c - 2) * s_; }

  // sectors: the directory sectors of the search not inside listed, in volume order.
  void Build(const std::vector<FatDirSector>& sectors, const ScanControl& ctl);

  FoundTree tree;
  std::vector<ByteRange> claimed;
  std::uint64_t traces = 0;
  bool fixed_root = false;  // a FAT12/16 root region was found before the data area

 private:
  struct Dir {
    std::vector<std::uint32_t> clusters;
    std::uint32_t dotdot = 0;
    _tagFat12Item dot;
    std::uint64_t node = 0;
    bool named = false;
  };
  bool ReadCluster(std::uint32_t c, std::vector<std::byte>* buf) {
    buf->resize(s_);
    return c >= 2 && c <= max_cluster_ && ReadExact(vol_, Offset(c), *buf);
  }
  void AddListing(std::uint64_t parent, std::vector<_tagFat12Item>& items, std::uint32_t self);
  Recoverability Judge(std::uint32_t first, std::uint64_t size) const;

  Volume& vol_;
  std::uint64_t d_;
  std::uint32_t s_;
  const std::vector<ByteRange>& listed_;
  std::uint32_t max_cluster_ = 1;
  std::uint64_t volume_bytes_ = 0;
  std::map<std::uint32_t, Dir> dirs_;
  std::vector<ByteRange> dir_ranges_;  // merged, for the file verdicts
};

Recoverability FatVolumeBuilder::Judge(std::uint32_t first, std::uint64_t size) const {
  if (size == 0) return Recoverability::kIntact;
  if (first < 2 || first > max_cluster_) return Recoverability::kOverwritten;
  const std::uint64_t b = Offset(first);
  const std::uint64_t clusters = (size + s_ - 1) / s_;
  const std::uint64_t e = b + clusters * s_;
  if (MeetsRange(listed_, b, b + s_)) return Recoverability::kOverwritten;
  if (e > volume_bytes_ || MeetsRange(listed_, b, e) || MeetsRange(dir_ranges_, b, e)) return Recoverability::kPartial;
  return Recoverability::kIntact;
}

void FatVolumeBuilder::AddListing(std::uint64_t parent, std::vector<_tagFat12Item>& items, std::uint32_t self) {
  for (_tagFat12Item& it : items) {
    const std::uint32_t first = it.firstCluster;
    if (it.isDirectory) {
      auto d = dirs_.find(first);
      if (d != dirs_.end() && first != self && !d->second.named) {
        // The entry that names a directory found gives it its name and place.
        if (tree.Move(d->second.node, parent)) {
          d->second.named = true;
          Entry e = ItemEntry(std::move(it));
          tree.Rename(d->second.node, std::move(e));
        }
        continue;
      }
      if (d != dirs_.end()) continue;  // named twice, or itself
      tree.AddFolder(parent, ItemEntry(std::move(it)));
      continue;
    }
    const std::uint64_t size = it.fileSize;
    Entry e = ItemEntry(std::move(it));
    e.recoverability = Judge(first, size);
    std::uint64_t stored = 0;
    std::uint64_t at = 0;
    if (size > 0 && first >= 2 && first <= max_cluster_) {
      at = Offset(first);
      stored = at < volume_bytes_ ? std::min(size, volume_bytes_ - at) : 0;
      if (stored > 0) claimed.push_back({at, at + (stored + s_ - 1) / s_ * s_});
    }
    tree.AddFile(parent, std::move(e), at, stored);
  }
}

void FatVolumeBuilder::Build(const std::vector<FatDirSector>& sectors, const ScanControl& ctl) {
  // Which clusters hold directory sectors, and which begin with "." (first clusters).
  std::map<std::uint32_t, bool> heads;  // cluster → a continuation starts it (false: a first cluster)
  std::vector<std::uint64_t> root_sectors;
  for (const FatDirSector& s : sectors) {
    if (s.offset < d_) {
      if (d_ - s.offset <= kRootRegionBytes && !s.has_dot) root_sectors.push_back(s.offset);
      continue;
    }
    if ((s.offset - d_) % s_ != 0) continue;  // a later sector of a cluster: read with it
    const std::uint64_t c = ClusterAt(s.offset);
    if (c > max_cluster_) continue;
    if (s.has_dot && s.dot == c) {
      heads[static_cast<std::uint32_t>(c)] = false;
      Dir& d = dirs_[static_cast<std::uint32_t>(c)];
      d.dotdot = s.dotdot;
    } else if (!s.has_dot) {
      heads.emplace(static_cast<std::uint32_t>(c), true);
    }
  }
  // Each directory's clusters: its first, then the continuations that follow while it is full.
  std::vector<std::byte> buf;
  std::map<std::uint32_t, std::vector<_tagFat12Item>> listings;
  for (auto& [c, d] : dirs_) {
    if (ctl.stopped()) return;
    LfnStack stack;
    std::vector<_tagFat12Item>& items = listings[c];
    for (std::uint32_t k = c; k <= max_cluster_ && std::uint64_t{k - c + 1} * s_ <= kMaxDirBytes; ++k) {
      if (k != c) {
        auto h = heads.find(k);
        if (h == heads.end() || !h->second) break;
        heads.erase(h);  // taken by this directory
      }
      if (!ReadCluster(k, &buf)) break;
      bool ended = false;
      if (k == c) {
        LfnStack none;
        DecodeFatEntry(none, ByteSpan(buf).first(kDirEntrySize), &d.dot);
      }
      DecodeDirBytes(buf, max_cluster_, volume_bytes_, stack, &items, &ended);
      d.clusters.push_back(k);
      claimed.push_back({Offset(k), Offset(k) + s_});
      ++traces;
      if (ended) break;
    }
  }
  for (const auto& [c, d] : dirs_)
    for (std::uint32_t k : d.clusters) dir_ranges_.push_back({Offset(k), Offset(k) + s_});
  dir_ranges_ = MergedRanges(std::move(dir_ranges_));

  // Every directory a folder of its own, placed by its ".." until an entry names it.
  for (auto& [c, d] : dirs_) {
    Entry e = ItemEntry(_tagFat12Item(d.dot));
    e.name.clear();
    e.name_source = NameSource::kFirstCluster;
    e.name_number = c;
    d.node = tree.AddFolder(FoundTree::kOrphans, std::move(e));
  }
  for (auto& [c, d] : dirs_) {
    if (d.dotdot == 0) tree.Move(d.node, FoundTree::kRoot);
    else if (auto p = dirs_.find(d.dotdot); p != dirs_.end() && p->first != c) tree.Move(d.node, p->second.node);
  }

  // The old root: a FAT12/16 root region just before the data area, or on FAT32 a cluster of
  // entries without "." that no directory took (cluster 2 as mkfs.fat makes it, first).
  std::vector<_tagFat12Item> root_items;
  if (!root_sectors.empty()) {
    fixed_root = true;
    LfnStack stack;
    const std::uint64_t from = root_sectors.front();
    buf.resize(static_cast<std::size_t>(d_ - from));
    if (ReadExact(vol_, from, buf)) {
      bool ended = false;
      DecodeDirBytes(buf, max_cluster_, volume_bytes_, stack, &root_items, &ended);
      claimed.push_back({from, d_});
      ++traces;
    }
  } else if (auto h = heads.find(2); h != heads.end() && h->second) {
    LfnStack stack;
    for (std::uint32_t k = 2; k <= max_cluster_; ++k) {
      if (k != 2) {
        auto n = heads.find(k);
        if (n == heads.end() || !n->second) break;
      }
      heads.erase(k);
      if (!ReadCluster(k, &buf)) break;
      bool ended = false;
      DecodeDirBytes(buf, max_cluster_, volume_bytes_, stack, &root_items, &ended);
      claimed.push_back({Offset(k), Offset(k) + s_});
      ++traces;
      if (ended) break;
    }
  }
  AddListing(FoundTree::kRoot, root_items, 0);
  for (auto& [c, items] : listings) AddListing(dirs_[c].node, items, c);

  // Loose clusters: their entries, as they stand, in the orphan folder.
  for (const auto& [c, continuation] : heads) {
    if (!continuation || ctl.stopped()) continue;
    if (!ReadCluster(c, &buf)) continue;
    std::vector<_tagFat12Item> items;
    LfnStack stack;
    bool ended = false;
    DecodeDirBytes(buf, max_cluster_, volume_bytes_, stack, &items, &ended);
    if (items.empty()) continue;
    claimed.push_back({Offset(c), Offset(c) + s_});
    ++traces;
    AddListing(FoundTree::kOrphans, items, 0);
  }
}

std::vector<FoundVolume> FatTraceSearch::Solve(const VolumeSource& source, const std::vector<ByteRange>& listed,
                                               const ScanControl& ctl) {
  std::vector<FoundVolume> out;
  if (dirs_.empty()) return out;
  const std::vector<ByteRange> known = MergedRanges(listed);
  // What the volume as it stands lists already is no trace of an older one.
  std::vector<FatDirSector> fresh;
  for (const FatDirSector& d : dirs_)
    if (!MeetsRange(known, d.offset, d.offset + 512)) fresh.push_back(d);
  std::vector<FatLayout> layouts = SolveFatLayouts(fresh, boots_);
  if (layouts.empty()) return out;
  auto vol = OpenVolume(source);
  if (!vol) return out;
  for (const FatLayout& layout : layouts) {
    if (ctl.stopped()) break;
    FatVolumeBuilder b(*vol, layout, known);
    b.Build(fresh, ctl);
    if (b.tree.size() == 0) continue;
    FoundVolume f;
    f.cluster_size = layout.cluster_bytes;
    f.cluster_base = layout.data_start;
    f.traces = b.traces;
    f.start = layout.data_start;
    // Without a boot sector: a fixed root before the data area, or too few clusters for FAT32
    // (mkfs.fat makes none below 65525), says FAT12/16.
    const std::uint64_t bytes = vol->Size();
    const std::uint64_t clusters = bytes > layout.data_start ? (bytes - layout.data_start) / layout.cluster_bytes : 0;
    bool fat32 = !b.fixed_root && clusters >= 65525;
    // A boot sector that gives this data area says where the volume began and what it was.
    for (const FatBootTrace& boot : boots_) {
      const std::uint64_t data = static_cast<std::uint64_t>(boot.geo.dataStart) * boot.geo.bytesPerSector;
      const std::uint64_t back = static_cast<std::uint64_t>(boot.backup_sector) * boot.geo.bytesPerSector;
      if (boot.geo.clusterBytes() != layout.cluster_bytes) continue;
      std::uint64_t start = UINT64_MAX;
      if (boot.offset + data == layout.data_start) start = boot.offset;
      else if (boot.backup_sector != 0 && boot.offset >= back && boot.offset - back + data == layout.data_start)
        start = boot.offset - back;
      if (start == UINT64_MAX) continue;
      f.start = start;
      fat32 = boot.geo.type == FatType::kFat32;
      break;
    }
    f.kind = fat32 ? "FAT32" : "FAT";
    f.claimed = MergedRanges(std::move(b.claimed));
    f.engine = std::move(b.tree).MakeEngine(source, f.kind);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::unique_ptr<TraceSearch> MakeFatTraceSearch() { return std::make_unique<FatTraceSearch>(); }

}  // namespace fernquill
