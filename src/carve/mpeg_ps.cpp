// MPEG program streams (VOB, .mpg): packs ("00 00 01 BA", a 12-byte MPEG-1 or 14-byte
// MPEG-2 header plus stuffing), each followed by packets ("00 00 01" and a stream id of BB or
// above, then a u16 length), to the end code "00 00 01 B9". Writers may leave the end code
// out (DVD packs end with a padding packet): a stream that stops at a packet's end, with no
// start code after it, ends there.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return h.size() >= 14 && ((U8(h, 4) & 0xC0) == 0x40 || (U8(h, 4) & 0xF0) == 0x20); }

Walk WalkPs(Input& in) {
  std::uint64_t pos = 0;
  int packs = 0;
  bool mpeg2 = false;
  bool clean = true;  // stopped at a packet's end
  while (true) {
    const auto h = in.At(pos, 4);
    if (!h) {
      clean = pos == in.limit();
      break;
    }
    if (!Same(*h, 0, std::string_view("\0\0\x01", 3))) break;
    const std::uint8_t id = U8(*h, 3);
    if (id == 0xB9) return packs > 0 ? Whole(pos + 4) : Walk{};
    if (id == 0xBA) {
      const auto p = in.At(pos, 14);
      if (!p) break;
      if ((U8(*p, 4) & 0xC0) == 0x40) {
        mpeg2 = true;
        pos += 14 + (U8(*p, 13) & 7);
      } else if ((U8(*p, 4) & 0xF0) == 0x20) {
        pos += 12;
      } else {
        break;
      }
      ++packs;
      continue;
    }
    if (id < 0xBB) break;
    const auto len = in.At(pos + 4, 2);
    const std::uint64_t next = pos + 6 + (len ? Be16(*len, 0) : 0);
    if (!len || !in.Fits(0, next)) {
      clean = false;
      break;
    }
    pos = next;
  }
  if (packs == 0) return {};
  Walk w = clean && packs > 1 ? Whole(pos) : Guessed(pos);
  if (mpeg2) w.extension = "mpg";
  return w;
}

}  // namespace

extern const Format kMpegPs{"mpg", CarvedGroup::kVideos, std::uint64_t{16} << 30, std::string_view("\0\0\x01\xBA", 4), 0, Header, WalkPs};

}  // namespace fernquill::carve
