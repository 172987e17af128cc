// GIF: header and logical screen (13 bytes), an optional global colour table, then blocks:
// extensions (21, label, sub-blocks) and images (2C, 9-byte descriptor, optional local table,
// LZW code size, sub-blocks) up to the trailer 3B. Sub-blocks are a size byte and that many
// bytes, ended by a size of 0.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return Same(h, 0, "GIF87a") || Same(h, 0, "GIF89a"); }

// Past the sub-blocks at pos; nothing when they run past what can be read.
std::optional<std::uint64_t> SkipSubBlocks(Input& in, std::uint64_t pos) {
  while (true) {
    const auto n = in.At(pos, 1);
    if (!n) return std::nullopt;
    pos += 1 + std::uint64_t{U8(*n, 0)};
    if (U8(*n, 0) == 0) return pos;
  }
}

Walk WalkGif(Input& in) {
  const auto screen = in.At(0, 13);
  if (!screen) return {};
  std::uint64_t pos = 13;
  if (U8(*screen, 10) & 0x80) pos += 3u << ((U8(*screen, 10) & 7) + 1);
  bool image = false;
  while (true) {
    const auto kind = in.At(pos, 1);
    if (!kind) break;
    const std::uint8_t k = U8(*kind, 0);
    if (k == 0x3B) {
      if (image) return Whole(pos + 1);
      break;
    }
    std::optional<std::uint64_t> next;
    if (k == 0x21) {
      next = SkipSubBlocks(in, pos + 2);
    } else if (k == 0x2C) {
      const auto desc = in.At(pos, 10);
      if (!desc) break;
      std::uint64_t at = pos + 10;
      if (U8(*desc, 9) & 0x80) at += 3u << ((U8(*desc, 9) & 7) + 1);
      const auto code_size = in.At(at, 1);
      if (!code_size || U8(*code_size, 0) < 2 || U8(*code_size, 0) > 12) break;
      next = SkipSubBlocks(in, at + 1);
      image = true;
    }
    if (!next) break;
    pos = *next;
  }
  return image ? Guessed(std::min(pos, in.limit())) : Walk{};
}

}  // namespace

extern const Format kGif{"gif", CarvedGroup::kPictures, std::uint64_t{256} << 20, "GIF8", 0, Header, WalkGif};

}  // namespace fernquill::carve
