// bzip2: "BZh" and the block size digit, then blocks, each opened by the 48-bit magic
// 0x314159265359 and its CRC-32, and the stream's end: the magic 0x177245385090 and the
// combined CRC, bit-aligned, padded to a byte. Neither magic is byte-aligned, so the search
// runs bit by bit; the combined CRC (each block's CRC folded in) confirms the end.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return h.size() >= 10 && U8(h, 3) >= '1' && U8(h, 3) <= '9' && Same(h, 4, "\x31\x41\x59\x26\x53\x59"); }

Walk WalkBzip2(Input& in) {
  constexpr std::uint64_t kBlock = 0x314159265359ull, kEnd = 0x177245385090ull, kMask = (std::uint64_t{1} << 48) - 1;
  std::uint64_t bits = 0;      // the last 64 bits read
  std::uint32_t combined = 0;
  int want_crc = 0;            // bits of a CRC still to take after a magic
  bool end_magic = false;
  std::uint32_t crc = 0;
  std::uint64_t blocks = 0;
  // The block size digit bounds how far one block's compressed data may go.
  const std::uint64_t block_room = (std::uint64_t{9} * 100000) * 5 / 4 + 4096;
  std::uint64_t last_magic = 4;
  for (std::uint64_t pos = 4; pos < in.limit();) {
    const ByteSpan chunk = in.Upto(pos, Input::kWindow);
    if (chunk.empty()) break;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const std::uint8_t b = U8(chunk, i);
      for (int k = 7; k >= 0; --k) {
        bits = (bits << 1) | ((b >> k) & 1u);
        if (want_crc > 0) {
          crc = (crc << 1) | ((b >> k) & 1u);
          if (--want_crc == 0) {
            if (end_magic) {
              if (crc != combined || blocks == 0) return Guessed(pos + i + 1);
              return Whole(pos + i + 1);
            }
            combined = ((combined << 1) | (combined >> 31)) ^ crc;
          }
          continue;
        }
        const std::uint64_t low = bits & kMask;
        if (low == kBlock || low == kEnd) {
          end_magic = low == kEnd;
          blocks += end_magic ? 0 : 1;
          want_crc = 32;
          crc = 0;
          last_magic = pos + i;
        }
      }
      if (pos + i - last_magic > block_room) return Guessed(last_magic);
    }
    pos += chunk.size();
  }
  return blocks > 0 ? Guessed(std::min(in.limit(), last_magic)) : Walk{};
}

}  // namespace

extern const Format kBzip2{"bz2", CarvedGroup::kArchives, std::uint64_t{4} << 30, "BZh", 0, Header, WalkBzip2};

}  // namespace fernquill::carve
