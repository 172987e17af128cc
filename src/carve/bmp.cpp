// BMP: "BM", u32 file size, two reserved u16 (0), u32 offset of the pixels, then the DIB
// header (its own size first: 12, 40, 52, 56, 108 or 124). Uncompressed bitmaps are checked
// against the pixel array their size implies; others can only be taken at their word.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  if (h.size() < 30) return false;
  const std::uint32_t size = LoadU32(h, 2), data = LoadU32(h, 10), dib = LoadU32(h, 14);
  const bool dib_ok = dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
  return LoadU32(h, 6) == 0 && dib_ok && data >= 14 + dib && data < size && size > 26;
}

Walk WalkBmp(Input& in) {
  const auto h = in.At(0, 54);
  if (!h || !Header(*h)) return {};
  const std::uint64_t size = LoadU32(*h, 2), data = LoadU32(*h, 10);
  if (!in.Fits(0, size)) return Guessed(in.limit());
  if (LoadU32(*h, 14) == 12) return Guessed(size);
  const auto width = static_cast<std::int32_t>(LoadU32(*h, 18));
  const auto height = static_cast<std::int32_t>(LoadU32(*h, 22));
  const std::uint32_t bits = LoadU16(*h, 28), compression = LoadU32(*h, 30);
  if (width <= 0 || height == 0 || bits == 0 || bits > 32) return {};
  if (compression != 0 && compression != 3) return Guessed(size);
  const std::uint64_t row = (std::uint64_t{bits} * static_cast<std::uint64_t>(width) + 31) / 32 * 4;
  const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  const std::uint64_t pixels = row * rows;
  // Some writers pad the pixel array to a multiple of 4 bytes, or add two bytes.
  if (size >= data + pixels && size - (data + pixels) <= 4) return Whole(size);
  return Guessed(size);
}

}  // namespace

extern const Format kBmp{"bmp", CarvedGroup::kPictures, std::uint64_t{512} << 20, "BM", 0, Header, WalkBmp};

}  // namespace fernquill::carve
