// RAR archives, both layouts. From version 1.5 to 4 ("Rar!\x1A\x07\x00"): blocks of a 7-byte
// head (CRC-16 of the head, type, flags, head size), a 4-byte data size after it when flag
// 0x8000 is set (a file's packed size, with its high half further on for large files), up to
// the end-of-archive block (0x7B). From version 5 ("Rar!\x1A\x07\x01\x00"): headers of a CRC-32,
// then the header's size, type and flags as variable-length numbers, an extra-area size and a
// data size when the flags say so, up to the end-of-archive header (type 5). Every header's CRC
// is checked; an archive whose end block is not reached, or whose headers are encrypted, has its
// end guessed.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

constexpr std::uint64_t kMaxBlocks = 1u << 20;

bool Header(ByteSpan h) {
  if (h.size() < 8) return false;
  return U8(h, 6) == 0 || (U8(h, 6) == 1 && U8(h, 7) == 0);
}

// RAR 1.5-4: the marker block, then blocks to the end-of-archive one.
Walk Walk4(Input& in) {
  std::uint64_t at = 7;
  for (std::uint64_t n = 0; n < kMaxBlocks; ++n) {
    const auto head = in.At(at, 7);
    if (!head) return Guessed(at);
    const std::uint16_t crc = LoadU16(*head, 0), flags = LoadU16(*head, 3), size = LoadU16(*head, 5);
    const std::uint8_t type = U8(*head, 2);
    if (size < 7 || type < 0x72 || type > 0x7B) return Guessed(at);
    const auto whole = in.At(at, size);
    if (!whole || (Crc32(0, whole->subspan(2)) & 0xFFFF) != crc) return Guessed(at);
    std::uint64_t data = 0;
    if ((flags & 0x8000) != 0) {
      if (size < 11) return Guessed(at);
      data = LoadU32(*whole, 7);
      // A file's packed size has a high half when the large-file flag is set.
      if (type == 0x74 && (flags & 0x0100) != 0) {
        if (size < 36) return Guessed(at);
        data |= std::uint64_t{LoadU32(*whole, 32)} << 32;
      }
    }
    if (!in.Fits(at + size, data)) return Guessed(at);
    at += size + data;
    if (type == 0x7B) return Whole(at);
  }
  return Guessed(at);
}

// A variable-length number of RAR 5: 7 bits a byte, low first, the high bit saying more follow.
bool Vint(ByteSpan s, std::size_t* pos, std::uint64_t* out) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64 && *pos < s.size(); shift += 7) {
    const std::uint8_t b = U8(s, (*pos)++);
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) {
      *out = v;
      return true;
    }
  }
  return false;
}

// RAR 5: the signature, then headers to the end-of-archive one.
Walk Walk5(Input& in) {
  constexpr std::uint64_t kMaxHeader = std::uint64_t{2} << 20;  // the format's own bound
  std::uint64_t at = 8;
  for (std::uint64_t n = 0; n < kMaxBlocks; ++n) {
    // The CRC and the header's size (at most 3 bytes for any size the format allows).
    const ByteSpan lead = in.Upto(at, 7);
    if (lead.size() < 5) return Guessed(at);
    std::size_t pos = 4;
    std::uint64_t size = 0;
    if (!Vint(lead, &pos, &size) || size == 0 || size > kMaxHeader) return Guessed(at);
    const std::uint64_t head_len = pos + size;
    if (!in.Fits(at, head_len)) return Guessed(at);
    std::uint32_t crc = 0;
    for (std::uint64_t done = 4; done < head_len;) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(Input::kWindow, head_len - done));
      const auto part = in.At(at + done, step);
      if (!part) return Guessed(at);
      crc = Crc32(crc, *part);
      done += step;
    }
    const auto stored = in.At(at, 4);
    if (!stored || LoadU32(*stored, 0) != crc) return Guessed(at);
    // Type, flags, and the sizes the flags announce (within the header's first bytes).
    const ByteSpan fields = in.Upto(at + pos, static_cast<std::size_t>(std::min<std::uint64_t>(size, 64)));
    std::size_t f = 0;
    std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!Vint(fields, &f, &type) || !Vint(fields, &f, &flags)) return Guessed(at);
    if ((flags & 0x0001) != 0 && !Vint(fields, &f, &extra)) return Guessed(at);
    if ((flags & 0x0002) != 0 && !Vint(fields, &f, &data)) return Guessed(at);
    if (f > size || extra > size) return Guessed(at);
    if (type == 4) return Guessed(at);  // encrypted headers follow: nothing more to walk
    if (type < 1 || type > 5 || !in.Fits(at + head_len, data)) return Guessed(at);
    at += head_len + data;
    if (type == 5) return Whole(at);
  }
  return Guessed(at);
}

Walk WalkRar(Input& in) {
  const auto sig = in.At(0, 8);
  if (!sig) return {};
  return U8(*sig, 6) == 0 ? Walk4(in) : Walk5(in);
}

}  // namespace

extern const Format kRar{"rar", CarvedGroup::kArchives, std::uint64_t{16} << 30, "Rar!\x1A\x07", 0, Header, WalkRar};

}  // namespace fernquill::carve
