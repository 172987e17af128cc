// The file allocation table: one entry per cluster, naming the next cluster of a chain.
//
//   FAT12  entry of cluster c at byte c + c/2, 12 bits: the low 12 bits of the 16-bit word
//          there for even c, the high 12 bits for odd c (entries share their middle byte)
//   FAT16  16-bit word at byte 2c
//   FAT32  32-bit word at byte 4c; only the low 28 bits belong to the entry
//
//   value   0 free, 1 reserved, 2..max next cluster, (max)F7 bad cluster, (max)F8..(max)FF
//           end of chain; anything else (beyond the volume's clusters) ends a walk too
//
// The first table copy is the one read; a chain walk asks the second only where the first's
// entry cannot be part of the chain (see WalkChain). Table sectors are read in large chunks and kept for the
// life of one FatTable, which lives for one operation (a listing, a copy).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fat/fat_boot.h"
#include "util/byte_reader.h"

namespace fernquill {

class Volume;

// Reads sector nSector of the volume into pBuffer (at least bytesPerSector bytes). False when
// the sector lies beyond the volume or cannot be read whole.
bool ReadFatSector(Volume& vol, const FatGeometry& geo, std::uint32_t nSector, std::span<std::byte> pBuffer);

// Table entries decoded from a table held in memory (tests, and the cache below). Nothing when
// the entry lies outside the bytes given.
std::optional<std::uint32_t> DecodeFat12Entry(ByteSpan table, std::uint32_t c);
std::optional<std::uint32_t> DecodeFat16Entry(ByteSpan table, std::uint32_t c);
std::optional<std::uint32_t> DecodeFat32Entry(ByteSpan table, std::uint32_t c);  // masked to 28 bits

// What a table value means for a walk.
enum class FatLink {
  kNext,        // a cluster of the data region
  kFree,        // 0
  kEnd,         // an end-of-chain mark
  kBad,         // the bad-cluster mark
  kOutOfRange,  // 1, a reserved value, or a cluster beyond the volume
};
FatLink ClassifyFatValue(FatType type, std::uint32_t value, std::uint32_t max_cluster);

class FatTable {
 public:
  // chunk_sectors: how many table sectors one read brings in; 0 for 64 KiB worth, which
  // covers the chains of most directories in one read and the whole table of small volumes.
  FatTable(Volume& vol, const FatGeometry& geo, std::uint32_t chunk_sectors = 0);

  // The entry of cluster c; false when c lies outside the table or its sector cannot be read.
  bool Entry(std::uint32_t c, std::uint32_t* value);
  // Entry() plus its meaning.
  bool Link(std::uint32_t c, std::uint32_t* value, FatLink* link);
  // The same from the second table copy; false when the volume keeps no second copy in step
  // (FatGeometry::fatCopies) or it cannot be read.
  bool SecondLink(std::uint32_t c, std::uint32_t* value, FatLink* link);

  const FatGeometry& geometry() const { return geo_; }
  Volume& volume() { return vol_; }
  std::size_t reads() const { return reads_; }
  // Reads of the table that failed so far.
  std::size_t failed_reads() const { return failed_reads_; }

 private:
  bool Byte(std::uint64_t off, std::uint8_t* out, std::uint32_t copy);
  bool EntryOf(std::uint32_t copy, std::uint32_t c, std::uint32_t* value);

  Volume& vol_;
  FatGeometry geo_;
  std::uint32_t chunk_sectors_;
  std::unordered_map<std::uint64_t, std::vector<std::byte>> chunks_;
  std::size_t reads_ = 0;
  std::size_t failed_reads_ = 0;
};

// The next cluster after nCluster on a "FAT" volume (12- or 16-bit entries, by the table's
// type) and on a FAT32 volume (28 bits). False when the entry cannot be read; *pnNext is then
// unchanged.
bool GetFat12NextCluster(FatTable& table, std::uint32_t nCluster, std::uint32_t* pnNext);
bool GetFat32NextCluster(FatTable& table, std::uint32_t nCluster, std::uint32_t* pnNext);

// How a chain walk ended.
enum class ChainEnd {
  kEndMark,     // the proper end of the chain
  kFree,        // a free entry (a deleted directory's first cluster has one)
  kBad,         // a bad-cluster mark
  kOutOfRange,  // 1, a reserved value, or beyond the volume
  kLoop,        // the chain came back to a cluster it had passed
  kReadError,   // the table could not be read
  kStopped,     // the visitor asked to stop
};

// Calls visit(c) for every cluster of the chain from first, in chain order. The walk ends at
// any of the ChainEnd reasons; it never visits a cluster twice and never runs forever. A first
// cluster outside the data region ends it before any visit (kOutOfRange). Where the first
// table copy's entry would end the walk other than by an end mark (free, bad, out of range, a
// loop) and the second copy's entry is an end mark or a cluster not yet visited, the second
// copy's is followed.
ChainEnd WalkChain(FatTable& table, std::uint32_t first, const std::function<bool(std::uint32_t)>& visit);

}  // namespace fernquill
