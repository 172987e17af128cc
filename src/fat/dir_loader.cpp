#include "fat/dir_loader.h"

#include "volume/volume.h"

namespace fernquill {
namespace {

enum class EndStops { kListing, kSector, kCluster };

// A FAT directory holds at most 65536 entries (2 MiB). A chain longer than that belongs to
// something else (a damaged entry pointing into a file), and reading on would list its data.
constexpr std::uint64_t kMaxDirBytes = 65536 * kDirEntrySize;

std::uint64_t MaxDirClusters(const FatGeometry& g) { return (kMaxDirBytes + g.clusterBytes() - 1) / g.clusterBytes(); }

ListedEntry ToListed(const _tagFat12Item& it, std::size_t record) {
  ListedEntry e;
  e.name = it.DisplayName();
  e.deleted = it.isDeleted;
  e.directory = it.isDirectory;
  e.size = it.isDirectory ? 0 : it.fileSize;
  e.created = it.createdTime;
  e.modified = it.modifiedTime;
  e.accessed = it.accessedDate;
  e.record = record;
  e.id = it.firstCluster;
  e.modified_unix = it.modifiedUnix == INT64_MIN ? ListedEntry::kNoTime : it.modifiedUnix;
  return e;
}

// Appends one decoded item. In subdirectory clusters a live "." is dropped and a live ".."
// directory is the go-up item.
void ListItem(_tagFat12Item&& it, bool cluster_rules, FatDirTarget out) {
  if (cluster_rules && !it.isDeleted && TrimWhite(it.shortName) == ".") return;
  ListedEntry e = ToListed(it, out.items->size());
  out.items->push_back(std::move(it));
  if (!e.directory) {
    out.listing->files.push_back(std::move(e));
    return;
  }
  if (cluster_rules && !e.deleted && e.name == "..") {
    e.go_up = true;
    e.name = "返回上级目录";
  }
  out.listing->dirs.push_back(std::move(e));
}

// Lists the entries of one sector; false when the end entry was met.
bool ListSector(ByteSpan sector, LfnStack& stack, bool cluster_rules, FatDirTarget out) {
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
        _tagFat12Item it;
        if (DecodeFatEntry(stack, e, &it)) ListItem(std::move(it), cluster_rules, out);
        break;
      }
    }
  }
  return true;
}

// Lists a run of sectors read in one piece. False from *more when the end entry stopped it.
void ListRun(ByteSpan run, std::uint32_t bps, EndStops stops, LfnStack& stack, bool cluster_rules,
             FatDirTarget out, bool* more) {
  *more = true;
  for (std::size_t off = 0; off < run.size(); off += bps) {
    if (!ListSector(run.subspan(off, bps), stack, cluster_rules, out)) {
      if (stops != EndStops::kSector) {
        *more = false;
        return;
      }
    }
  }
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
  if (!ReadExact(table.volume(), g.SectorOffset(g.rootStart), buf)) return false;
  bool more = true;
  ListRun(buf, g.bytesPerSector, EndStops::kListing, stack, false, out, &more);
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
  WalkChain(table, table.geometry().rootCluster, [&](std::uint32_t c) {
    if (!more) return true;
    if (++read > MaxDirClusters(table.geometry())) return false;
    if (!ReadCluster(table, c, buf)) {
      read_ok = false;
      return false;
    }
    ListRun(buf, table.geometry().bytesPerSector, EndStops::kListing, stack, false, out, &more);
    return true;
  });
  return read_ok;
}

bool LoadFat12DirCluster(FatTable& table, std::uint32_t nCluster, LfnStack& stack, FatDirTarget out) {
  if (table.geometry().type == FatType::kFat32) return false;
  if (nCluster == 0) return ListRootRegion(table, stack, out);
  std::vector<std::byte> buf;
  if (!ReadCluster(table, nCluster, buf)) return false;
  bool more = true;
  ListRun(buf, table.geometry().bytesPerSector, EndStops::kSector, stack, true, out, &more);
  return true;
}

bool LoadFat32DirCluster(FatTable& table, std::uint32_t nCluster, LfnStack& stack, FatDirTarget out) {
  if (table.geometry().type != FatType::kFat32) return false;
  const std::uint32_t c = nCluster == 0 ? table.geometry().rootCluster : nCluster;
  std::vector<std::byte> buf;
  if (!ReadCluster(table, c, buf)) return false;
  bool more = true;
  ListRun(buf, table.geometry().bytesPerSector, EndStops::kCluster, stack, c != table.geometry().rootCluster,
          out, &more);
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
  *pbIsDir = *r.u8at(0) == '.' && *r.u8at(11) == 0x10 && *r.u8at(32) == '.' && *r.u8at(33) == '.';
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
  if (first < 2 || first > table.geometry().maxCluster()) return false;
  const bool fat32 = table.geometry().type == FatType::kFat32;
  // The chain is walked once ahead (the table is cached) to size the arrays: growing them
  // entry by entry costs more than decoding the entries.
  const std::uint64_t max_clusters = MaxDirClusters(table.geometry());
  std::uint64_t clusters = 0;
  WalkChain(table, first, [&](std::uint32_t) { return ++clusters < max_clusters; });
  const std::size_t slots = static_cast<std::size_t>(clusters * table.geometry().clusterBytes() / kDirEntrySize);
  out.items->reserve(out.items->size() + slots / 2);
  out.listing->files.reserve(out.listing->files.size() + slots / 2);
  LfnStack stack;  // one stack for the whole directory
  bool ok = true;
  std::uint64_t read = 0;
  WalkChain(table, first, [&](std::uint32_t c) {
    if (++read > max_clusters) return false;
    ok = fat32 ? LoadFat32DirCluster(table, c, stack, out) : LoadFat12DirCluster(table, c, stack, out);
    return ok;
  });
  return ok;
}

}  // namespace fernquill
