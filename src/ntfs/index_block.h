// An INDX block: one buffer of a directory's $INDEX_ALLOCATION, whose entries name the files
// the directory holds (each entry's key is the file's $FILE_NAME value: its parent, its name).
// A deep scan reads them for the names of folders whose own FILE record is gone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fernquill {

struct _tagIndexName {
  std::uint64_t fileRef = 0;    // the file's record number (low 48 bits) and sequence number
  std::uint64_t parentRef = 0;  // its directory's, likewise
  std::uint32_t fileFlags = 0;  // the $FILE_NAME's flags: 0x10000000 a directory
  std::uint8_t nameSpace = 0;   // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::string name;             // UTF-8
  bool IsDirectory() const { return (fileFlags & 0x10000000u) != 0; }
};

// Checks the signature and the update sequence of a block (1 + size / 512 saved words; size a
// multiple of 512), puts the true stride ends back in place, and appends the entries that lie
// whole inside the bytes in use. False when it is no INDX block or its update sequence does
// not hold; entries decoded before a damaged one stay in *out.
bool ParseIndexBlock(std::span<std::byte> block, std::vector<_tagIndexName>* out);

}  // namespace fernquill
