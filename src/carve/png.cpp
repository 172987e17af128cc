// PNG: the 8-byte signature, then chunks (u32 length, 4-byte type, data, CRC-32 of type and
// data) from IHDR to IEND. Every chunk's CRC is checked: a file is whole only when all hold.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return Same(h, 8, std::string_view("\0\0\0\x0DIHDR", 8)); }

bool Letters(ByteSpan type) {
  for (std::byte b : type) {
    const auto c = std::to_integer<unsigned char>(b);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

Walk WalkPng(Input& in) {
  std::uint64_t pos = 8;
  while (true) {
    const auto head = in.At(pos, 8);
    if (!head || !Letters(head->subspan(4, 4))) break;
    const std::uint32_t len = Be32(*head, 0);
    if (len > 0x7FFFFFFFu || !in.Fits(pos + 8, std::uint64_t{len} + 4)) break;
    const bool end = Same(*head, 4, "IEND");
    std::uint32_t crc = Crc32(0, head->subspan(4, 4));
    bool read_ok = true;
    for (std::uint64_t done = 0; done < len;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Input::kWindow, len - done));
      const auto part = in.At(pos + 8 + done, n);
      if (!part) {
        read_ok = false;
        break;
      }
      crc = Crc32(crc, *part);
      done += n;
    }
    const auto stored = in.At(pos + 8 + len, 4);
    if (!read_ok || !stored || Be32(*stored, 0) != crc) break;
    pos += 12 + std::uint64_t{len};
    if (end) return Whole(pos);
  }
  return pos > 8 ? Guessed(pos) : Walk{};
}

}  // namespace

extern const Format kPng{"png", CarvedGroup::kPictures, std::uint64_t{512} << 20, "\x89PNG\r\n\x1A\n", 0, Header, WalkPng};

}  // namespace fernquill::carve
