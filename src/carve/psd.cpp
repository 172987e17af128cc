// PSD and PSB: a 26-byte header (signature, version 1 or 2, six zero bytes, channels,
// height, width, depth, colour mode), then three sections each led by its length (colour
// mode data, image resources, layers and masks: u32, u64 for its last in PSB), then the merged
// image: a compression word and either the raw planes or RLE rows after a table of their
// lengths.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  if (h.size() < 26) return false;
  const std::uint16_t version = Be16(h, 4), channels = Be16(h, 12), depth = Be16(h, 22);
  return (version == 1 || version == 2) && Be32(h, 6) == 0 && Be16(h, 10) == 0 && channels >= 1 && channels <= 56 &&
         (depth == 1 || depth == 8 || depth == 16 || depth == 32);
}

Walk WalkPsd(Input& in) {
  const auto h = in.At(0, 26);
  if (!h) return {};
  const bool big = Be16(*h, 4) == 2;
  const std::uint64_t channels = Be16(*h, 12), height = Be32(*h, 14), width = Be32(*h, 18), depth = Be16(*h, 22);
  std::uint64_t pos = 26;
  for (int section = 0; section < 3; ++section) {
    const bool wide = big && section == 2;
    const auto len = in.At(pos, wide ? 8 : 4);
    if (!len) return {};
    pos += (wide ? 8 : 4) + (wide ? Be64(*len, 0) : Be32(*len, 0));
    if (!in.Fits(0, pos)) return Guessed(in.limit());
  }
  const auto comp = in.At(pos, 2);
  if (!comp) return Guessed(pos);
  pos += 2;
  const std::uint64_t rows = channels * height;
  if (Be16(*comp, 0) == 0) {
    pos += rows * ((width * depth + 7) / 8);
  } else if (Be16(*comp, 0) == 1) {
    const std::size_t each = big ? 4 : 2;
    std::uint64_t sum = 0;
    for (std::uint64_t r = 0; r < rows; r += 4096) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(4096, rows - r));
      const auto table = in.At(pos + r * each, n * each);
      if (!table) return Guessed(std::min(in.limit(), pos));
      for (std::size_t i = 0; i < n; ++i) sum += each == 2 ? Be16(*table, i * 2) : Be32(*table, i * 4);
    }
    pos += rows * each + sum;
  } else {
    return Guessed(std::min(in.next_start(), in.limit()));
  }
  return in.Fits(0, pos) ? Whole(pos) : Guessed(in.limit());
}

}  // namespace

extern const Format kPsd{"psd", CarvedGroup::kPictures, std::uint64_t{4} << 30, "8BPS", 0, Header, WalkPsd};

}  // namespace fernquill::carve
