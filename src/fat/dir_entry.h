// FAT directory entries: 32-byte short (8.3) entries and the long-name entries before them.
//
// Short entry                               Long-name entry (attribute exactly 0x0F)
//   0   8  base name (0x00 end, 0xE5 deleted)  0   1  order (0x40: last piece; 0xE5 deleted)
//   8   3  extension                           1  10  characters 1-5, UTF-16LE
//   11  1  attribute (0x08 label, 0x10 dir)    11  1  0x0F
//   13  1  creation time, 10 ms units (0-199)  13  1  checksum of the short name
//   14  2  creation time                       14 12  characters 6-11
//   16  2  creation date                       26  2  cluster word (always 0)
//   18  2  last-access date                    28  4  characters 12-13
//   20  2  first cluster, high word
//   22  2  last-write time                   date: day bits 0-4, month 5-8, year-1980 9-15
//   24  2  last-write date                   time: seconds/2 bits 0-4, minute 5-10, hour 11-15
//   26  2  first cluster, low word
//   28  4  size in bytes
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <string>

#include "util/byte_reader.h"
#include "util/text.h"
#include "util/times.h"

namespace fernquill {

inline constexpr std::size_t kDirEntrySize = 32;

// One collected long-name entry. The characters stay UTF-16 so that no name loses a character.
struct _tagLfnPiece {
  std::uint32_t order = 0;
  std::u16string name1;  // characters 1-5, up to the terminating 0
  std::uint8_t attribute = 0;
  std::uint8_t checksum = 0;
  std::u16string name2;  // characters 6-11
  std::u16string name3;  // characters 12-13
};

// Long-name pieces in disk order; the back is the piece nearest to the short entry that
// follows. One stack per directory listing.
using LfnStack = std::deque<_tagLfnPiece>;

// One decoded short entry with the long name joined to it.
struct _tagFat12Item {
  std::string shortName;  // 8.3 as built from the bytes (UTF-8; bytes >= 0x80 as code page 936)
  std::string longName;   // UTF-8, empty when no long name matched
  bool hasLongName = false;
  bool isDeleted = false;
  bool isDirectory = false;
  std::uint64_t fileSize = 0;
  std::uint32_t firstCluster = 0;
  // The times as stored; the navigator makes their texts.
  std::uint8_t attribute = 0;
  std::uint8_t createdHundredths = 0;
  std::uint16_t createdDateWord = 0, createdTimeWord = 0;
  std::uint16_t modifiedDateWord = 0, modifiedTimeWord = 0;
  std::uint16_t accessedDateWord = 0;
  std::int64_t modifiedUnix = INT64_MIN;  // last-write time read as UTC; INT64_MIN when invalid

  // longName when there is one, else shortName; white space trimmed at both ends.
  std::string DisplayName() const;
};
// FAT32 items carry the same fields.
using _tagFat32Item = _tagFat12Item;

enum class DirEntryKind {
  kEnd,       // first byte 0x00: nothing follows in this directory
  kIgnored,   // a deleted entry whose second byte is 0xB0 or 0xC2
  kLongName,  // a long-name piece
  kShort,     // a short entry (file, directory or volume label)
};
// Classifies a 32-byte entry; entries shorter than 32 bytes count as the end.
DirEntryKind ClassifyDirEntry(ByteSpan entry);

// Whether a short entry can be one: no NUL or control bytes in its 8.3 name (and "." only in
// the "." and ".." entries), an attribute without the reserved bits that is not both label and
// directory, a first cluster inside the volume (or 0 with size 0; 0 for a directory only in
// ".."), a size no larger than the volume. Slots that fail are damage or leftovers of other
// data and are no entries.
bool PlausibleShortEntry(ByteSpan entry, std::uint32_t max_cluster, std::uint64_t volume_bytes);

// Whether date and time words can stand for a moment: month 1-12, day 1-31; hour, minute and
// second in range. Entries whose words cannot are shown without that time.
bool ValidFatDate(std::uint16_t date);
bool ValidFatTime(std::uint16_t time);

// Fills a piece from a long-name entry. False when the entry is short or its first group is
// empty (then attribute and checksum stay 0, as in a fresh piece); callers push it anyway.
bool ParseLfnEntry(ByteSpan entry, _tagLfnPiece* pPiece);

// True for an entry with the volume-label attribute that owns clusters and a size: a file
// hidden as a label, listed as a file.
bool LabelOwnsData(ByteSpan entry);

// Decodes a short entry into a fresh item, taking its long-name pieces off the stack. False
// for volume labels (and entries shorter than 32 bytes): those are no items; a label entry
// that owns data (LabelOwnsData) is decoded as a file.
bool DecodeFatEntry(LfnStack& stack, ByteSpan entry, _tagFat12Item* pItem);

// For a listing that leaves files in use out: when entry is a live file's short entry, takes
// its long-name pieces off the stack as DecodeFatEntry would, without decoding anything, and
// says true. False (the stack untouched) for anything else.
bool SkipLiveFileEntry(LfnStack& stack, ByteSpan entry);

// The checksum long-name pieces carry: a rotate-right-and-add over the 11 name bytes.
std::uint8_t ShortNameChecksum(ByteSpan name11);

}  // namespace fernquill
