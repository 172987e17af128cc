// 7z: a 32-byte signature header (magic, version, CRC-32 of the next 20 bytes, then the next
// header's offset from byte 32, its size and its CRC-32). The file ends with that header.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return h.size() >= 32 && U8(h, 6) == 0 && Crc32(0, h.subspan(12, 20)) == LoadU32(h, 8); }

Walk Walk7z(Input& in) {
  const auto h = in.At(0, 32);
  if (!h) return {};
  const std::uint64_t offset = LoadU64(*h, 12), size = LoadU64(*h, 20);
  const std::uint32_t stored = LoadU32(*h, 28);
  if (offset > in.limit() || size > in.limit() || size == 0 || !in.Fits(32 + offset, size)) return Guessed(in.limit());
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Input::kWindow, size - done));
    const auto part = in.At(32 + offset + done, n);
    if (!part) return Guessed(32 + offset + size);
    crc = Crc32(crc, *part);
    done += n;
  }
  return crc == stored ? Whole(32 + offset + size) : Guessed(32 + offset + size);
}

}  // namespace

extern const Format k7z{"7z", CarvedGroup::kArchives, std::uint64_t{16} << 30, "7z\xBC\xAF\x27\x1C", 0, Header, Walk7z};

}  // namespace fernquill::carve
