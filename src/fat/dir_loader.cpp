#include "fat/dir_loader.h"

#include <algorithm>
#include <cstring>

#include "volume/volume.h"

namespace fernquill {
namespace {

enum class EndStops { kListing, kSector, kCluster };

// A FAT directory holds at most 65536 entries (2 MiB). A chain longer than that belongs to
// something else (a damaged entry pointing into a file), and reading on would list its data.
constexpr std::uint64_t kMaxDirBytes = 65536 * kDirEntrySize;

std::uint64_t MaxDirClusters(const FatGeometry& g) { return (kMaxDirBytes + g.clusterBytes() - 1) / g.clusterBytes(); }

// Appends one decoded item. In subdirectory clusters a live "." or ".." is a link and no item.
void ListItem(_tagFat12Item&& it, bool cluster_rules, FatDirTarget out) {
  if (cluster_rules && !it.isDeleted) {
    if (TrimBlank(it.shortName) == ".") return;
    if (it.isDirectory && it.DisplayName() == "..") return;
  }
  out.items->push_back(std::move(it));
}

std::uint64_t VolumeBytes(const FatGeometry& g) { return g.totalSectors * g.bytesPerSector; }

// Lists the entries of one sector; false when the end entry was met. Slots that cannot be
// entries are passed over, with the long-name pieces before them, and counted in *bad (when
// given).
bool ListSector(const FatGeometry& g, ByteSpan sector, LfnStack& stack, bool cluster_rules, FatDirTarget out,
                std::uint64_t* bad) {
  for (std::size_t off = 0; sector.size() - off >= kDirEntrySize; off += kDirEntrySize) {
    ByteSpan e = sector.subspan(off, kDirEntrySize);
    switch (ClassifyDirEntry(e)) {
      case DirEntryKind::kEnd:
        return false;
      case DirEntryKind::kIgnored:
        break;
      case DirEntryKind::kLongName: {
        _tagLfnPiece piece;
        ParseLfnEntry(e, &piece);
        stack.push_back(std::move(piece));
        break;
      }
      case DirEntryKind::kShort: {
        if (!PlausibleShortEntry(e, g.maxCluster(), VolumeBytes(g))) {
          if (bad != nullptr) ++*bad;
          stack.clear();
          break;
        }
        if (out.skip_live_files && SkipLiveFileEntry(stack, e)) break;
        _tagFat12Item it;
        if (DecodeFatEntry(stack, e, &it)) ListItem(std::move(it), cluster_rules, out);
        break;
      }
    }
  }
  return true;
}

// Lists a run of sectors read in one piece. False from *more when the end entry stopped it.
void ListRun(const FatGeometry& g, ByteSpan run, std::uint32_t bps, EndStops stops, LfnStack& stack, bool cluster_rules,
             FatDirTarget out, bool* more) {
  *more = true;
  // Slots are counted up to the first end entry: what FAT12/16 lists after it, in the next
  // sectors, is what an older directory left there, not damage.
  bool ended = false;
  for (std::size_t off = 0; off < run.size(); off += bps) {
    if (!ListSector(g, run.subspan(off, bps), stack, cluster_rules, out,
                    out.tally != nullptr && !ended ? &out.tally->bad_slots : nullptr)) {
      ended = true;
      if (stops != EndStops::kSector) {
        *more = false;
        return;
      }
    }
  }
}

// Counts one block listed after the tally's slot count stood at bad_before.
void CountBlock(FatDirTarget out, std::uint64_t bad_before) {
  if (out.tally == nullptr) return;
  if (out.tally->bad_slots != bad_before) ++out.tally->blocks_corrupt;
  else ++out.tally->blocks_fine;
}

void CountChain(FatDirTarget out, ChainEnd end) {
  if (out.tally == nullptr) return;
  if (end == ChainEnd::kEndMark) ++out.tally->chains_fine;
  else if (end == ChainEnd::kReadError) ++out.tally->chains_unreadable;
  else ++out.tally->chains_corrupt;
}

bool ReadCluster(FatTable& table, std::uint32_t c, std::vector<std::byte>& buf) {
  const FatGeometry& g = table.geometry();
  if (c < 2 || c > g.maxCluster()) return false;
  buf.resize(g.clusterBytes());
  return ReadExact(table.volume(), g.ClusterOffset(c), buf);
}

bool ListRootRegion(FatTable& table, LfnStack& stack, FatDirTarget out) {
  const FatGeometry& g = table.geometry();
  std::vector<std::byte> buf(static_cast<std::size_t>(g.rootSectors) * g.bytesPerSector);
  if (!ReadExact(table.volume(), g.SectorOffset(g.rootStart), buf)) {
    if (out.tally) ++out.tally->blocks_unreadable;
    return false;
  }
  bool more = true;
  const std::uint64_t bad = out.tally ? out.tally->bad_slots : 0;
  ListRun(g, buf, g.bytesPerSector, EndStops::kListing, stack, false, out, &more);
  CountBlock(out, bad);
  return true;
}

}  // namespace

bool LoadFat12Root(FatTable& table, FatDirTarget out, std::deque<std::uint32_t>& path) {
  out.items->clear();
  if (table.geometry().type == FatType::kFat32) return false;
  path.push_back(0);
  LfnStack stack;
  return ListRootRegion(table, stack, out);
}

bool LoadFat32Root(FatTable& table, FatDirTarget out, std::deque<std::uint32_t>& path) {
  out.items->clear();
  if (table.geometry().type != FatType::kFat32) return false;
  path.push_back(0);
  LfnStack stack;  // one stack for the whole chain
  std::vector<std::byte> buf;
  bool more = true;
  bool read_ok = true;
  // After the end entry the chain is still walked (and so checked) but not read.
  std::uint64_t read = 0;
  const ChainEnd end = WalkChain(table, table.geometry().rootCluster, [&](std::uint32_t c) {
    if (!more) return true;
    if (++read > MaxDirClusters(table.geometry())) return false;
    if (!ReadCluster(table, c, buf)) {
      if (out.tally) ++out.tally->blocks_unreadable;
      read_ok = false;
      return false;
    }
    const std::uint64_t bad = out.tally ? out.tally->bad_slots : 0;
    ListRun(table.geometry(), buf, table.geometry().bytesPerSector, EndStops::kListing, stack, false, out, &more);
    CountBlock(out, bad);
    return true;
  });
  if (read_ok) CountChain(out, end);
  // A table that cannot be read cuts the root short: that is reported as a subdirectory's is.
  return read_ok && end != ChainEnd::kReadError;
}

namespace {

// Lists one cluster already read, by the rules of the volume's kind.
void ListClusterBytes(FatTable& table, std::uint32_t c, ByteSpan bytes, LfnStack& stack, FatDirTarget out) {
  const FatGeometry& g = table.geometry();
  bool more = true;
  if (g.type == FatType::kFat32)
    ListRun(g, bytes, g.bytesPerSector, EndStops::kCluster, stack, c != g.rootCluster, out, &more);
  else
    ListRun(g, bytes, g.bytesPerSector, EndStops::kSector, stack, true, out, &more);
}

}  // namespace

void ListFatDirClusterBytes(FatTable& table, std::uint32_t c, ByteSpan bytes, LfnStack& stack, FatDirTarget out) {
  ListClusterBytes(table, c, bytes, stack, out);
}

bool LoadFat12DirCluster(FatTable& table, std::uint32_t nCluster, LfnStack& stack, FatDirTarget out) {
  if (table.geometry().type == FatType::kFat32) return false;
  if (nCluster == 0) return ListRootRegion(table, stack, out);
  std::vector<std::byte> buf;
  if (!ReadCluster(table, nCluster, buf)) return false;
  ListClusterBytes(table, nCluster, buf, stack, out);
  return true;
}

bool LoadFat32DirCluster(FatTable& table, std::uint32_t nCluster, LfnStack& stack, FatDirTarget out) {
  if (table.geometry().type != FatType::kFat32) return false;
  const std::uint32_t c = nCluster == 0 ? table.geometry().rootCluster : nCluster;
  std::vector<std::byte> buf;
  if (!ReadCluster(table, c, buf)) return false;
  ListClusterBytes(table, c, buf, stack, out);
  return true;
}

namespace {

bool CheckDirCluster(FatTable& table, std::uint32_t c, bool* pbIsDir) {
  const FatGeometry& g = table.geometry();
  if (c < 2 || c > g.maxCluster()) return false;
  std::vector<std::byte> sector(g.bytesPerSector);
  const std::uint64_t first = g.dataStart + static_cast<std::uint64_t>(c - 2) * g.sectorsPerCluster;
  if (first > UINT32_MAX || !ReadFatSector(table.volume(), g, static_cast<std::uint32_t>(first), sector))
    return false;
  ByteReader r(sector);
  *pbIsDir = r.u8at(0) == '.' && r.u8at(11) == 0x10 && r.u8at(32) == '.' && r.u8at(33) == '.';
  return true;
}

}  // namespace

bool CheckFat12DirCluster(FatTable& table, std::uint32_t nCluster, bool* pbIsDir) {
  if (nCluster == 0) {
    *pbIsDir = true;
    return true;
  }
  return CheckDirCluster(table, nCluster, pbIsDir);
}

bool CheckFat32DirCluster(FatTable& table, std::uint32_t nCluster, bool* pbIsDir) {
  return CheckDirCluster(table, nCluster == 0 ? table.geometry().rootCluster : nCluster, pbIsDir);
}

bool LoadFatDirChain(FatTable& table, std::uint32_t first, FatDirTarget out) {
  const FatGeometry& g = table.geometry();
  if (first < 2 || first > g.maxCluster()) return false;
  // The chain first (the table is cached), then the whole directory (at most 2 MiB), with the
  // clusters that lie one after the other read in one call.
  const std::uint64_t max_clusters = MaxDirClusters(g);
  std::vector<std::uint32_t> chain;
  // A table that cannot be read leaves the chain short: what it reached is listed, and the
  // failure reported, rather than a directory that silently looks smaller.
  const ChainEnd end = WalkChain(table, first, [&](std::uint32_t c) {
    if (chain.size() == max_clusters) return false;  // longer than any directory: stopped here
    chain.push_back(c);
    return true;
  });
  const bool table_ok = end != ChainEnd::kReadError;
  CountChain(out, end);
  const std::size_t cb = g.clusterBytes();
  std::vector<std::byte> dir(chain.size() * cb);
  std::size_t got = 0;  // clusters read
  bool ok = table_ok;
  while (got < chain.size()) {
    std::size_t n = 1;
    while (got + n < chain.size() && chain[got + n] == chain[got] + n) ++n;
    if (!ReadExact(table.volume(), g.ClusterOffset(chain[got]), std::span(dir).subspan(got * cb, n * cb))) {
      if (out.tally) out.tally->blocks_unreadable += chain.size() - got;
      ok = false;  // list what was read, then report the failure
      break;
    }
    got += n;
  }
  // Sized once from the short entries present: growing the arrays entry by entry, or sizing
  // them for every slot, costs more than decoding the entries.
  std::size_t shorts = 0;
  for (std::size_t off = 0; off < got * cb; off += kDirEntrySize)
    if (dir[off] != std::byte{0} && dir[off + 11] != std::byte{0x0F}) ++shorts;
  out.items->reserve(out.items->size() + shorts);

  LfnStack stack;  // one stack for the whole directory
  for (std::size_t k = 0; k < got; ++k) {
    const std::uint64_t bad = out.tally ? out.tally->bad_slots : 0;
    ListClusterBytes(table, chain[k], ByteSpan(dir).subspan(k * cb, cb), stack, out);
    CountBlock(out, bad);
  }
  return ok;
}

bool LooksLikeDirContinuation(const FatGeometry& g, ByteSpan cluster) {
  std::size_t shorts = 0;
  bool ended = false;
  for (std::size_t off = 0; cluster.size() - off >= kDirEntrySize; off += kDirEntrySize) {
    ByteSpan e = cluster.subspan(off, kDirEntrySize);
    const auto first = std::to_integer<std::uint8_t>(e[0]);
    const auto attr = std::to_integer<std::uint8_t>(e[11]);
    if (first == 0) {
      if (off == 0) return false;  // a continuation begins where a full cluster left off
      ended = true;
    }
    if (ended) {
      // After the end entry a directory holds only zeros (fresh clusters are zeroed).
      for (std::byte x : e)
        if (x != std::byte{0}) return false;
      continue;
    }
    if (attr == 0x0F) {
      const std::uint8_t order = first == 0xE5 ? 1 : first & 0x3F;
      if (order < 1 || order > 20 || ((first & 0x80) != 0 && first != 0xE5)) return false;
      continue;
    }
    if (!PlausibleShortEntry(e, g.maxCluster(), VolumeBytes(g))) return false;
    if (first == '.') return false;  // "." and "..": the first cluster of another directory
    // e is a whole entry (the loop's test): the fixed offsets below lie inside it.
    const std::uint16_t mdate = LoadU16(e, 24), mtime = LoadU16(e, 22), cdate = LoadU16(e, 16);
    // Every entry a system writes has a last-write date; a short tail of file data followed
    // by zeros would pass the other tests without one.
    if (!ValidFatDate(mdate) || !ValidFatTime(mtime) || (cdate != 0 && !ValidFatDate(cdate))) return false;
    ++shorts;
  }
  return shorts > 0;
}

namespace {

// How far after a full cluster of a deleted directory its next one is looked for: a directory
// grows into the next free cluster when it fills, so its continuation lies after the clusters
// its own files took while it filled (some tools write a whole folder's files before its
// directory: up to a thousand files later). At most 4096 free clusters and 16 MiB are looked
// at, and the search gives up at the 16th cluster that begins a directory of its own (free
// space full of directories must not make every listing read that far).
constexpr std::uint32_t kContinuationWindow = 4096;
constexpr std::uint64_t kContinuationBytes = 16 << 20;
constexpr int kContinuationDirStarts = 16;

// Whether a cluster of a directory is full: no end entry in it.
bool FullDirCluster(ByteSpan cluster) {
  for (std::size_t off = 0; off < cluster.size(); off += kDirEntrySize)
    if (cluster[off] == std::byte{0}) return false;
  return true;
}

// A deleted directory from its first cluster (free, beginning like a directory): that cluster,
// and while the last one read is full, the next free cluster within the window that looks
// like a continuation. Free clusters are read in runs, up to 64 KiB a read.
bool LoadDeletedDir(FatTable& table, std::uint32_t first, FatDirTarget out) {
  const FatGeometry& g = table.geometry();
  const std::size_t cb = g.clusterBytes();
  std::vector<std::byte> buf;
  if (!ReadCluster(table, first, buf)) return false;
  LfnStack stack;
  ListClusterBytes(table, first, buf, stack, out);
  if (out.dir_clusters) out.dir_clusters->push_back(first);
  const std::uint64_t max_clusters = MaxDirClusters(g);
  std::uint64_t taken = 1;
  std::uint32_t last = first;
  // Reads of up to 64 KiB: most searches end within a few clusters, and a hostile volume must
  // not make each one read a megabyte.
  const std::size_t run_max = std::max<std::size_t>(1, 65536 / cb);
  const auto window = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(kContinuationWindow, kContinuationBytes / cb)));
  while (FullDirCluster(ByteSpan(buf).first(cb)) && taken < max_clusters) {
    bool found = false;
    std::uint32_t looked = 0;
    int dir_starts = 0;
    std::uint32_t c = last + 1;
    while (!found && looked < window && dir_starts < kContinuationDirStarts && c <= g.maxCluster()) {
      // The next run of free clusters from c.
      std::uint32_t v = 0;
      if (!table.Entry(c, &v)) return false;
      if (v != 0) {
        ++c;
        continue;
      }
      std::uint32_t n = 1;
      while (n < run_max && looked + n < window && c + n <= g.maxCluster()) {
        if (!table.Entry(c + n, &v)) return false;
        if (v != 0) break;
        ++n;
      }
      buf.resize(static_cast<std::size_t>(n) * cb);
      if (!ReadExact(table.volume(), g.ClusterOffset(c), buf)) return false;
      for (std::uint32_t k = 0; k < n; ++k) {
        ByteSpan cl = ByteSpan(buf).subspan(static_cast<std::size_t>(k) * cb, cb);
        if (cl[0] == std::byte{'.'} && cl[11] == std::byte{0x10} && ++dir_starts >= kContinuationDirStarts) break;
        if (!LooksLikeDirContinuation(g, cl)) continue;
        ListClusterBytes(table, c + k, cl, stack, out);
        if (out.dir_clusters) out.dir_clusters->push_back(c + k);
        std::memmove(buf.data(), cl.data(), cb);  // kept for the fullness test
        last = c + k;
        found = true;
        ++taken;
        break;
      }
      looked += n;
      c += n;
    }
    if (!found) break;
  }
  return true;
}

}  // namespace

bool LoadFatDirectory(FatTable& table, std::uint32_t first, bool deleted, FatDirTarget out) {
  const FatGeometry& g = table.geometry();
  const bool fat32 = g.type == FatType::kFat32;
  if (first == 0 || (fat32 && first == g.rootCluster)) {
    if (fat32) {
      std::vector<_tagFat12Item> root;
      std::deque<std::uint32_t> path;
      FatDirTarget to = out;
      to.items = &root;
      const bool ok = LoadFat32Root(table, to, path);
      out.items->insert(out.items->end(), std::make_move_iterator(root.begin()), std::make_move_iterator(root.end()));
      return ok;
    }
    LfnStack stack;
    return LoadFat12DirCluster(table, 0, stack, out);
  }
  if (deleted) {
    // Read only while the first cluster still begins like a directory and is free; a cluster
    // or table entry that cannot be read is reported, not shown as an empty directory.
    bool is_dir = false;
    std::uint32_t next = 0;
    const bool checked = fat32 ? CheckFat32DirCluster(table, first, &is_dir) : CheckFat12DirCluster(table, first, &is_dir);
    if (!checked) return false;
    const bool got = fat32 ? GetFat32NextCluster(table, first, &next) : GetFat12NextCluster(table, first, &next);
    if (!got) return false;
    if (!is_dir || next != 0) return true;
    if (out.parent >= 0) {
      // Its ".." must name the directory it was found in: a deleted directory whose cluster
      // another directory took since is that other directory, and a walk that trusted it
      // could wander through free space from directory-like cluster to cluster.
      std::vector<std::byte> sector(g.bytesPerSector);
      const std::uint64_t s = g.dataStart + static_cast<std::uint64_t>(first - 2) * g.sectorsPerCluster;
      if (s > UINT32_MAX || !ReadFatSector(table.volume(), g, static_cast<std::uint32_t>(s), sector)) return false;
      ByteReader r(sector);
      const auto hi = r.u16at(32 + 20), lo = r.u16at(32 + 26);
      if (!hi || !lo) return false;
      const std::uint32_t up = (static_cast<std::uint32_t>(*hi) << 16) | *lo;
      const bool root_parent = out.parent == 0 || (fat32 && out.parent == g.rootCluster);
      const bool names_parent = root_parent ? (up == 0 || (fat32 && up == g.rootCluster)) : up == out.parent;
      if (!names_parent) return true;
    }
    return LoadDeletedDir(table, first, out);
  }
  return LoadFatDirChain(table, first, out);
}

}  // namespace fernquill
