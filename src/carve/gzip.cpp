// gzip: members of a 10-byte header (1F 8B, method 8, flags, mtime, extra flags, OS), the
// optional extra field, original name and comment (zero-terminated) and header CRC, a deflate
// stream, then the CRC-32 and the length (mod 2^32) of what it decodes to. The stream is
// decoded to find its end, and both checks must hold; members may follow one another. The
// original name and the mtime of the first member name and date the file.
#include "carve/inflate.h"

namespace fernquill::carve {
namespace {

// Reserved flag bits clear, a known OS byte (0..13, or 255 for unknown).
bool Header(ByteSpan h) { return h.size() >= 10 && (U8(h, 3) & 0xE0) == 0 && (U8(h, 9) <= 13 || U8(h, 9) == 255); }

Walk WalkGzip(Input& in) {
  Walk w;
  std::uint64_t pos = 0;
  int members = 0;
  while (true) {
    const auto h = in.At(pos, 10);
    if (!h || !Same(*h, 0, "\x1F\x8B\x08")) break;
    const std::uint8_t flags = U8(*h, 3);
    const std::uint32_t mtime = LoadU32(*h, 4);
    if (flags & 0xE0) break;
    std::uint64_t at = pos + 10;
    if (flags & 4) {
      const auto x = in.At(at, 2);
      if (!x) break;
      at += 2 + std::uint64_t{LoadU16(*x, 0)};
    }
    std::string name;
    for (int field = 0; field < 2; ++field) {
      if (!(flags & (field == 0 ? 8 : 16))) continue;
      const auto nul = FindForward(in, at, at + 4096, std::string_view("\0", 1));
      if (!nul) return members > 0 ? Guessed(pos) : Walk{};
      if (field == 0 && members == 0) {
        if (auto text = in.At(at, static_cast<std::size_t>(*nul - at))) name = std::string(AsText(*text));
      }
      at = *nul + 1;
    }
    if (flags & 2) at += 2;
    const Inflated z = Inflate(in, at, MostInflated(in.limit() - std::min(at, in.limit())));
    if (!z.ok) {
      w.certainty = CarveCertainty::kEndGuessed;
      w.length = members > 0 ? pos : std::min(in.next_start(), in.limit());
      break;
    }
    const auto tail = in.At(z.end, 8);
    if (!tail || LoadU32(*tail, 0) != z.crc || LoadU32(*tail, 4) != static_cast<std::uint32_t>(z.size)) {
      w.length = z.end + (tail ? 8 : 0);
      w.certainty = CarveCertainty::kEndGuessed;
      return w;
    }
    if (members == 0) {
      // Latin-1 by the format's word; kept when it is plain ASCII.
      bool ascii = !name.empty();
      for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) w.name = SafeName(name);
      if (mtime != 0) w.time = mtime;
    }
    ++members;
    pos = z.end + 8;
    w.length = pos;
    w.certainty = CarveCertainty::kWhole;
  }
  return w;
}

}  // namespace

extern const Format kGzip{"gz", CarvedGroup::kArchives, std::uint64_t{4} << 30, "\x1F\x8B\x08", 0, Header, WalkGzip};

}  // namespace fernquill::carve
