// Matroska and WebM (EBML): elements of an ID and a size, both variable-length integers whose
// first byte's leading zeros tell their length. The EBML header names the DocType; the
// Segment that follows holds everything else, so the file ends at the Segment's end. A
// Segment of unknown size (all ones, as live recorders write) is followed child by child.
#include <bit>

#include "carve/format.h"

namespace fernquill::carve {
namespace {

struct Vint {
  std::uint64_t value = 0;
  std::uint8_t length = 0;
  bool unknown = false;  // a size of all ones
};

// keep_marker: IDs keep their length marker bit, sizes drop it.
std::optional<Vint> ReadVint(Input& in, std::uint64_t pos, bool keep_marker, std::uint8_t max_len) {
  const auto first = in.At(pos, 1);
  if (!first || U8(*first, 0) == 0) return std::nullopt;
  const std::uint8_t b = U8(*first, 0);
  const std::uint8_t len = static_cast<std::uint8_t>(std::countl_zero(b) + 1);
  if (len > max_len) return std::nullopt;
  const auto all = in.At(pos, len);
  if (!all) return std::nullopt;
  Vint v;
  v.length = len;
  v.value = keep_marker ? b : (b & (0xFFu >> len));
  bool ones = v.value == (0xFFu >> len);
  for (std::uint8_t i = 1; i < len; ++i) {
    v.value = (v.value << 8) | U8(*all, i);
    ones = ones && U8(*all, i) == 0xFF;
  }
  v.unknown = !keep_marker && ones;
  return v;
}

struct Element {
  std::uint64_t id, size, data;  // data: where its data starts
  bool unknown;
};
std::optional<Element> ReadElement(Input& in, std::uint64_t pos) {
  const auto id = ReadVint(in, pos, true, 4);
  if (!id) return std::nullopt;
  const auto size = ReadVint(in, pos + id->length, false, 8);
  if (!size) return std::nullopt;
  return Element{id->value, size->value, pos + id->length + size->length, size->unknown};
}

bool SegmentChild(std::uint64_t id) {
  switch (id) {
    case 0x114D9B74: case 0x1549A966: case 0x1654AE6B: case 0x1F43B675: case 0x1C53BB6B:
    case 0x1043A770: case 0x1254C367: case 0x1941A469: case 0xEC: case 0xBF:
      return true;
    default:
      return false;
  }
}

Walk WalkEbml(Input& in) {
  const auto header = ReadElement(in, 0);
  if (!header || header->id != 0x1A45DFA3 || header->unknown || header->size > 4096) return {};
  Walk w;
  w.extension = "mkv";
  if (auto body = in.At(header->data, static_cast<std::size_t>(header->size))) {
    if (AsText(*body).find("webm") != std::string_view::npos) w.extension = "webm";
  }
  const std::uint64_t seg_at = header->data + header->size;
  const auto segment = ReadElement(in, seg_at);
  if (!segment || segment->id != 0x18538067) return {};
  if (!segment->unknown) {
    const std::uint64_t end = segment->data + segment->size;
    if (!in.Fits(0, end)) {
      w.length = std::min(in.limit(), std::max(in.next_start(), segment->data));
      w.certainty = CarveCertainty::kEndGuessed;
      return w;
    }
    // Its children must fill it exactly.
    std::uint64_t pos = segment->data;
    while (pos < end) {
      const auto child = ReadElement(in, pos);
      if (!child || !SegmentChild(child->id) || child->unknown) break;
      pos = child->data + child->size;
    }
    w.length = end;
    w.certainty = pos == end ? CarveCertainty::kWhole : CarveCertainty::kEndGuessed;
    return w;
  }
  std::uint64_t pos = segment->data;
  while (true) {
    const auto child = ReadElement(in, pos);
    if (!child || !SegmentChild(child->id) || child->unknown || !in.Fits(child->data, child->size)) break;
    pos = child->data + child->size;
  }
  w.length = pos;
  w.certainty = CarveCertainty::kEndGuessed;
  return w;
}

}  // namespace

extern const Format kMatroska{"mkv", CarvedGroup::kVideos, std::uint64_t{16} << 30, "\x1A\x45\xDF\xA3", 0, nullptr, WalkEbml};

}  // namespace fernquill::carve
