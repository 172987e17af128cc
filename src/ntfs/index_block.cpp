// INDX block (little-endian):
//   0x00 4 "INDX"   0x04 2 update sequence offset   0x06 2 its count (1 + size / 512)
//   0x10 8 the block's VCN in the allocation
//   0x18 index header: +0x00 4 first entry (from 0x18), +0x04 4 bytes in use (from 0x18)
// Index entry:
//   0x00 8 file reference   0x08 2 entry length   0x0A 2 key length   0x0C 4 flags (2: last)
//   0x10 key, a $FILE_NAME value: 0x00 8 parent reference, 0x38 4 flags, 0x40 1 name length
//        in UTF-16 units, 0x41 1 name space, 0x42 the name
#include "ntfs/index_block.h"

#include <cstring>

#include "util/byte_reader.h"
#include "util/text.h"

namespace fernquill {
namespace {

constexpr std::size_t kStride = 512;
constexpr std::size_t kHeader = 0x18;

}  // namespace

bool ParseIndexBlock(std::span<std::byte> block, std::vector<_tagIndexName>* out) {
  if (out == nullptr || block.size() < kStride || block.size() % kStride != 0) return false;
  if (std::memcmp(block.data(), "INDX", 4) != 0) return false;
  const ByteReader r{ByteSpan(block)};
  const std::size_t strides = block.size() / kStride;
  const auto usaAt = r.u16at(0x04);
  const auto count = r.u16at(0x06);
  if (!usaAt || !count || *count != strides + 1 || *usaAt < 0x28 || !r.sub(*usaAt, 2 * (strides + 1))) return false;
  const auto usn = r.u16at(*usaAt);
  for (std::size_t i = 1; i <= strides; ++i) {
    if (!usn || r.u16at(i * kStride - 2) != usn) return false;
  }
  for (std::size_t i = 1; i <= strides; ++i) {
    std::memcpy(block.data() + i * kStride - 2, block.data() + *usaAt + 2 * i, 2);
  }

  const auto first = r.u32at(kHeader);
  const auto used = r.u32at(kHeader + 4);
  if (!first || !used || *used > block.size() - kHeader || *first >= *used) return false;
  const ByteReader entries{ByteSpan(block).subspan(kHeader, *used)};
  for (std::size_t p = *first;;) {
    const auto ref = entries.u64at(p);
    const auto len = entries.u16at(p + 8);
    const auto keyLen = entries.u16at(p + 10);
    const auto flags = entries.u32at(p + 12);
    if (!ref || !len || !keyLen || !flags || *len < 16 || *len > entries.size() - p) return false;
    if ((*flags & 2) != 0) break;  // the last entry holds no key
    const auto key = entries.sub(p + 16, *keyLen);
    if (!key || *keyLen > *len - 16) return false;
    const ByteReader k(*key);
    const auto parent = k.u64at(0);
    const auto fileFlags = k.u32at(0x38);
    const auto nameLen = k.u8at(0x40);
    const auto space = k.u8at(0x41);
    if (!parent || !fileFlags || !nameLen || !space) return false;
    const auto name = k.sub(0x42, std::size_t{*nameLen} * 2);
    if (!name) return false;
    _tagIndexName& n = out->emplace_back();
    n.fileRef = *ref;
    n.parentRef = *parent;
    n.fileFlags = *fileFlags;
    n.nameSpace = *space;
    n.name = Utf16LeBytesToUtf8(*name);
    p += *len;
  }
  return true;
}

}  // namespace fernquill
