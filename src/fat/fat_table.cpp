/*
 * Turns file allocation table bytes into entry values and follows cluster chains through them. A
 * lookup goes from WalkChain or the GetFat functions through Link or Entry to EntryOf, which
 * assembles the entry from single bytes, and Byte takes those from chunks cached per table copy,
 * reading the volume only on a miss. ClassifyFatValue then gives the raw number its meaning for
 * the FAT type. The DecodeFat functions do the same decoding on a table already in memory, without
 * the cache.
 */
#include "fat/fat_table.h"

#include <algorithm>
#include <unordered_set>

#include "volume/volume.h"

namespace fernquill {
namespace {

// The two bytes that hold a 12-bit entry: an even cluster owns the low byte and the low nibble
// of the next, an odd one the high nibble and the next byte.
std::uint32_t Fat12FromPair(std::uint8_t lo, std::uint8_t hi, bool odd) {
  // With lo 0x34 and hi 0x12 an even cluster gets 0x234 and an odd one 0x123.
  return odd ? (lo >> 4) | (static_cast<std::uint32_t>(hi) << 4)
             : lo | (static_cast<std::uint32_t>(hi & 0x0F) << 8);
}

}  // namespace

bool ReadFatSector(Volume& vol, const FatGeometry& geo, std::uint32_t nSector, std::span<std::byte> pBuffer) {
  // The size test must come before first(), whose behaviour is undefined when asked for more bytes
  // than the span has.
  if (geo.bytesPerSector == 0 || pBuffer.size() < geo.bytesPerSector) return false;
  if (nSector >= geo.totalSectors) return false;
  return ReadExact(vol, geo.SectorOffset(nSector), pBuffer.first(geo.bytesPerSector));
}

std::optional<std::uint32_t> DecodeFat12Entry(ByteSpan table, std::uint32_t c) {
  // Widened before adding, since c + c/2 can pass 32 bits for a large c. Cluster 5 gives byte 7,
  // and being odd takes that byte's high nibble.
  const std::uint64_t off = static_cast<std::uint64_t>(c) + c / 2;
  ByteReader r(table);
  auto lo = r.u8at(off);
  auto hi = r.u8at(off + 1);
  if (!lo || !hi) return std::nullopt;
  return Fat12FromPair(*lo, *hi, c & 1);
}

std::optional<std::uint32_t> DecodeFat16Entry(ByteSpan table, std::uint32_t c) {
  auto v = ByteReader(table).u16at(static_cast<std::uint64_t>(c) * 2);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::uint32_t> DecodeFat32Entry(ByteSpan table, std::uint32_t c) {
  auto v = ByteReader(table).u32at(static_cast<std::uint64_t>(c) * 4);
  if (!v) return std::nullopt;
  return *v & 0x0FFFFFFF;
}

FatLink ClassifyFatValue(FatType type, std::uint32_t value, std::uint32_t max_cluster) {
  // The end and bad marks are tested before the range, so a mark is never taken for a cluster
  // number, however large max_cluster is. On FAT16, 0xFFF8 is an end, 0xFFF7 is bad, and 0xFFF0
  // with a max_cluster of 5000 is out of range.
  std::uint32_t bad = 0x0FFFFFF7;
  if (type == FatType::kFat12) bad = 0xFF7;
  if (type == FatType::kFat16) bad = 0xFFF7;
  if (value == 0) return FatLink::kFree;
  if (value > bad) return FatLink::kEnd;
  if (value == bad) return FatLink::kBad;
  if (value < 2 || value > max_cluster) return FatLink::kOutOfRange;
  return FatLink::kNext;
}

FatTable::FatTable(Volume& vol, const FatGeometry& geo, std::uint32_t chunk_sectors)
    : vol_(vol), geo_(geo), chunk_sectors_(chunk_sectors) {
  if (chunk_sectors_ == 0) chunk_sectors_ = geo_.bytesPerSector ? 65536 / geo_.bytesPerSector : 1;
  // A sector size above 65536 divides to 0 above; a chunk must hold at least one sector.
  if (chunk_sectors_ == 0) chunk_sectors_ = 1;
}

bool FatTable::Byte(std::uint64_t off, std::uint8_t* out, std::uint32_t copy) {
  const std::uint64_t chunk_bytes = static_cast<std::uint64_t>(chunk_sectors_) * geo_.bytesPerSector;
  const std::uint64_t table_bytes = static_cast<std::uint64_t>(geo_.fatSectors) * geo_.bytesPerSector;
  // Also guards the division below: with a sector size of 0 both sizes are 0, and every offset is
  // turned away here.
  if (off >= table_bytes) return false;
  const std::uint64_t index = off / chunk_bytes;
  // The lowest bit tells the copies apart, so copy must be 0 or 1: chunk 3 of the second copy has
  // key 7.
  const std::uint64_t key = index << 1 | copy;
  auto it = chunks_.find(key);
  if (it == chunks_.end()) {
    const std::uint64_t start = index * chunk_bytes;
    // The last chunk may be short: a table of 200 sectors of 512 bytes has a second chunk of 36864
    // bytes, not 65536.
    std::vector<std::byte> buf(static_cast<std::size_t>(std::min(chunk_bytes, table_bytes - start)));
    ++reads_;
    if (!ReadExact(vol_, geo_.SectorOffset(static_cast<std::uint64_t>(geo_.fatStart) + std::uint64_t{copy} * geo_.fatSectors) + start, buf)) {
      // Nothing is cached for a failed read, so the next byte wanted from this chunk tries the
      // volume again and counts again in both counters.
      ++failed_reads_;
      return false;
    }
    it = chunks_.emplace(key, std::move(buf)).first;
  }
  *out = std::to_integer<std::uint8_t>(it->second[static_cast<std::size_t>(off - index * chunk_bytes)]);
  return true;
}

// *value is written only once all the entry's bytes are there, so a false return leaves it as it
// was.
bool FatTable::EntryOf(std::uint32_t copy, std::uint32_t c, std::uint32_t* value) {
  std::uint8_t b[4] = {};
  switch (geo_.type) {
    case FatType::kFat12: {
      // An entry may start on the last byte of a table sector and end in the next one.
      const std::uint64_t off = static_cast<std::uint64_t>(c) + c / 2;
      if (!Byte(off, &b[0], copy) || !Byte(off + 1, &b[1], copy)) return false;
      *value = Fat12FromPair(b[0], b[1], c & 1);
      return true;
    }
    case FatType::kFat16: {
      const std::uint64_t off = static_cast<std::uint64_t>(c) * 2;
      if (!Byte(off, &b[0], copy) || !Byte(off + 1, &b[1], copy)) return false;
      *value = b[0] | (static_cast<std::uint32_t>(b[1]) << 8);
      return true;
    }
    case FatType::kFat32: {
      const std::uint64_t off = static_cast<std::uint64_t>(c) * 4;
      for (int i = 0; i < 4; ++i)
        if (!Byte(off + i, &b[i], copy)) return false;
      *value = (b[0] | (static_cast<std::uint32_t>(b[1]) << 8) | (static_cast<std::uint32_t>(b[2]) << 16) |
                (static_cast<std::uint32_t>(b[3]) << 24)) &
               0x0FFFFFFF;
      return true;
    }
  }
  return false;
}

bool FatTable::Entry(std::uint32_t c, std::uint32_t* value) { return EntryOf(0, c, value); }

bool FatTable::Link(std::uint32_t c, std::uint32_t* value, FatLink* link) {
  if (!Entry(c, value)) return false;
  *link = ClassifyFatValue(geo_.type, *value, geo_.maxCluster());
  return true;
}

bool FatTable::SecondLink(std::uint32_t c, std::uint32_t* value, FatLink* link) {
  // The copy count is tested first, because without a second copy the computed offset would land
  // beyond the first table, in other data.
  if (geo_.fatCopies < 2 || !EntryOf(1, c, value)) return false;
  *link = ClassifyFatValue(geo_.type, *value, geo_.maxCluster());
  return true;
}

bool GetFat12NextCluster(FatTable& table, std::uint32_t nCluster, std::uint32_t* pnNext) {
  // Serves both narrower types. The value is passed on unclassified, so the caller may get 0, a
  // bad mark or an end mark instead of a cluster.
  if (table.geometry().type == FatType::kFat32) return false;
  std::uint32_t v = 0;
  if (!table.Entry(nCluster, &v)) return false;
  *pnNext = v;
  return true;
}

bool GetFat32NextCluster(FatTable& table, std::uint32_t nCluster, std::uint32_t* pnNext) {
  if (table.geometry().type != FatType::kFat32) return false;
  std::uint32_t v = 0;
  if (!table.Entry(nCluster, &v)) return false;
  *pnNext = v;
  return true;
}

ChainEnd WalkChain(FatTable& table, std::uint32_t first, const std::function<bool(std::uint32_t)>& visit) {
  const std::uint32_t max = table.geometry().maxCluster();
  if (first < 2 || first > max) return ChainEnd::kOutOfRange;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t c = first;
  for (;;) {
    if (!seen.insert(c).second) return ChainEnd::kLoop;
    // The cluster is visited before its entry is read, so the visitor has already had it when the
    // walk ends in a read error or a bad link.
    if (!visit(c)) return ChainEnd::kStopped;
    std::uint32_t v = 0;
    FatLink link = FatLink::kFree;
    if (!table.Link(c, &v, &link)) return ChainEnd::kReadError;
    // No chain goes on through a free, bad or foreign value or back into itself: where the
    // first copy says so and the second names an end or a cluster not yet passed, the first
    // copy is the one damaged.
    if (link != FatLink::kEnd && (link != FatLink::kNext || seen.count(v) != 0)) {
      // Say the chain ran 5, 6 and the first copy sends 6 back to 5: an end mark in the second
      // copy ends the walk properly. If the second copy is no better, the first copy's link
      // stands, c becomes 5 again and the insert above reports kLoop.
      std::uint32_t v2 = 0;
      FatLink link2 = FatLink::kFree;
      if (table.SecondLink(c, &v2, &link2) &&
          (link2 == FatLink::kEnd || (link2 == FatLink::kNext && seen.count(v2) == 0))) {
        v = v2;
        link = link2;
      }
    }
    switch (link) {
      case FatLink::kNext: c = v; break;
      case FatLink::kFree: return ChainEnd::kFree;
      case FatLink::kEnd: return ChainEnd::kEndMark;
      case FatLink::kBad: return ChainEnd::kBad;
      case FatLink::kOutOfRange: return ChainEnd::kOutOfRange;
    }
  }
}

}  // namespace fernquill
