// exFAT directory entries: 32 bytes each, grouped into entry sets. A file is a set of a file
// entry, a stream extension and its file name entries (and possibly further secondary entries
// a driver may add). Bit 7 of the type is the in-use bit: a deleted set keeps its entries
// with the bit cleared (0x85 → 0x05, 0xC0 → 0x40, 0xC1 → 0x41). Type 0 ends the directory.
//
//   file entry (0x85)              stream extension (0xC0)        file name (0xC1)
//   0x01  1  secondary count       0x01  1  flags: bit 0 alloc.   0x02  30  15 UTF-16 units
//   0x02  2  set checksum                   possible, bit 1 NoFatChain
//   0x04  2  attributes (0x10 dir) 0x03  1  name length (units)
//   0x08  4  created  (FAT date    0x08  8  valid data length
//   0x0C  4  modified  << 16 |     0x14  4  first cluster
//   0x10  4  accessed  time)       0x18  8  data length
//   0x14  1  created 10 ms (0..199)
//   0x15  1  modified 10 ms
//   0x16  3  UTC offsets of the three times: bit 7 valid, bits 0..6 signed quarter hours
//
//   0x81 allocation bitmap, 0x82 up-case table: 0x14 first cluster, 0x18 data length
//   0x83 volume label
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/byte_reader.h"

namespace fernquill {

inline constexpr std::size_t kExfatEntryBytes = 32;

// One file or directory decoded from its entry set.
struct ExfatItem {
  std::string name;  // UTF-8
  bool deleted = false;
  bool directory = false;
  bool checksumOk = false;  // deleted sets: the checksum holds with their in-use bits put back
  std::uint16_t attributes = 0;
  std::uint32_t created = 0;   // date << 16 | time, local time
  std::uint32_t modified = 0;
  std::uint32_t accessed = 0;
  std::uint8_t created10ms = 0;
  std::uint8_t modified10ms = 0;
  std::uint8_t createdUtc = 0;   // as stored: bit 7 valid, bits 0..6 quarter hours
  std::uint8_t modifiedUtc = 0;
  std::uint8_t accessedUtc = 0;
  bool allocationPossible = false;
  bool noFatChain = false;
  std::uint32_t firstCluster = 0;
  std::uint64_t validLength = 0;
  std::uint64_t dataLength = 0;
  std::uint32_t position = 0;  // index of the file entry in the bytes decoded
};

// The set checksum: every byte of the set but the checksum field itself (bytes 2 and 3 of the
// first entry). in_use: the in-use bit of every entry's type is counted as set, which is how
// the checksum of a set that has since been deleted was made.
std::uint16_t ExfatSetChecksum(ByteSpan set, bool in_use);

// Where the allocation bitmap and the up-case table are, as the root directory says. A volume
// with two FATs (TexFAT) has two bitmap entries, told apart by bit 0 of their flags (byte 1):
// the first bitmap goes with the first FAT, the second with the second.
struct ExfatRootRecords {
  std::uint32_t bitmapCluster = 0;  // the first bitmap (flag bit clear)
  std::uint64_t bitmapBytes = 0;
  std::uint32_t bitmap2Cluster = 0;  // the second bitmap (flag bit set)
  std::uint64_t bitmap2Bytes = 0;
  bool bitmap2 = false;
  std::uint32_t upcaseCluster = 0;
  std::uint64_t upcaseBytes = 0;
  std::uint32_t upcaseChecksum = 0;
  bool bitmap = false;
  bool upcase = false;
};

// Decodes the entry sets of a directory's bytes, in order, appending to out. Live sets are
// taken when their checksum holds; deleted sets when the checksum holds with the in-use bits
// put back, or else when their parts agree (a stream extension first, as many name entries
// as the name length needs, a name without a NUL in it, a valid data length within the data
// length). Decoding ends at an entry of type 0 or at the end of the bytes. Returns how many
// entries were read (the position of the end mark, or all of them).
// root: where the allocation bitmap and up-case entries go (null: not the root). live_files:
// false leaves out the sets of files in use (their shape checked, so that decoding goes on as
// it would, but neither their checksum nor their fields).
// tally (when given): the sets in use met, fine or corrupt (a checksum that does not hold, or
// secondary entries that make no set), each checked even when live_files leaves it out, and
// the streams of the files in use among them, for the check of their chains.
struct ExfatLiveStream {
  std::uint32_t firstCluster = 0;
  bool noFatChain = false;
  std::uint64_t dataLength = 0;
};
struct ExfatSetTally {
  std::uint64_t fine = 0, corrupt = 0;
  std::vector<ExfatLiveStream> files;
};
std::size_t DecodeExfatEntrySets(ByteSpan dir, bool with_deleted, std::vector<ExfatItem>* out,
                                 ExfatRootRecords* root = nullptr, bool live_files = true,
                                 ExfatSetTally* tally = nullptr);

// Whether a cluster's bytes look like directory entries: every entry up to the first of type 0
// is a file, stream extension or file name entry (in use or deleted), the first is one, and
// every entry after the end mark is unused (type 0) too.
// What a deleted directory whose chain is gone is read from: file data seldom looks so.
bool LooksLikeDirectoryCluster(ByteSpan cluster);

// Whether the entry at off begins an entry set that decodes (the orphan pass's test of a
// free cluster).
bool ExfatSetStartsAt(ByteSpan dir, std::size_t off);

}  // namespace fernquill
