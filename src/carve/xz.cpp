// xz: a 12-byte stream header (magic, two flag bytes, their CRC-32), blocks, an index, and a
// 12-byte footer (CRC-32, backward size, the same flags, "YZ"). The footer is searched for:
// it must repeat the header's flags, hold its CRC, and its backward size must land on the
// index (which begins with a 0 byte). Streams may be followed by zero padding in fours.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return h.size() >= 12 && U8(h, 6) == 0 && Crc32(0, h.subspan(6, 2)) == LoadU32(h, 8); }

Walk WalkXz(Input& in) {
  const auto head = in.At(0, 12);
  if (!head) return {};
  const std::uint8_t flags[2] = {U8(*head, 6), U8(*head, 7)};
  std::uint64_t pos = 12;
  while (true) {
    const auto yz = FindForward(in, pos, in.limit(), "YZ");
    if (!yz) break;
    pos = *yz + 1;
    if (*yz < 22) continue;
    const auto f = in.At(*yz - 10, 12);
    if (!f || U8(*f, 8) != flags[0] || U8(*f, 9) != flags[1] || Crc32(0, f->subspan(4, 6)) != LoadU32(*f, 0)) continue;
    const std::uint64_t index_size = (std::uint64_t{LoadU32(*f, 4)} + 1) * 4;
    const std::uint64_t footer = *yz - 10;
    if (index_size > footer - 12) continue;
    const auto index = in.At(footer - index_size, 1);
    if (!index || U8(*index, 0) != 0) continue;
    return Whole(*yz + 2);
  }
  return Guessed(std::min(in.next_start(), in.limit()));
}

}  // namespace

extern const Format kXz{"xz", CarvedGroup::kArchives, std::uint64_t{4} << 30, "\xFD" "7zXZ", 0, Header, WalkXz};

}  // namespace fernquill::carve
