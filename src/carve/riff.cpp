// RIFF (WAV, AVI, WebP): "RIFF", u32 size of what follows, a form type, then chunks (4-byte
// id, u32 size, data padded to an even length). The file is whole when its chunks fill the
// declared size exactly. AVIs past 1 GiB go on in "RIFF....AVIX" chunks right after.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  return h.size() >= 12 && (Same(h, 8, "WAVE") || Same(h, 8, "AVI ") || Same(h, 8, "WEBP")) && LoadU32(h, 4) >= 4;
}

bool Printable(ByteSpan id) {
  for (std::byte b : id) {
    const auto c = std::to_integer<unsigned char>(b);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Whether the chunks of [pos, end) fill it exactly.
bool ChunksFill(Input& in, std::uint64_t pos, std::uint64_t end) {
  int chunks = 0;
  while (pos < end) {
    const auto h = in.At(pos, 8);
    if (!h || !Printable(h->first(4))) return false;
    const std::uint64_t size = LoadU32(*h, 4);
    pos += 8 + size + (size & 1);
    ++chunks;
  }
  // A writer may leave the pad byte of the last chunk out.
  return chunks > 0 && (pos == end || pos == end + 1);
}

Walk WalkRiff(Input& in) {
  const auto h = in.At(0, 12);
  if (!h) return {};
  std::uint64_t end = 8 + std::uint64_t{LoadU32(*h, 4)};
  const bool avi = Same(*h, 8, "AVI ");
  Walk w;
  w.extension = Same(*h, 8, "WAVE") ? "wav" : avi ? "avi" : "webp";
  w.group = Same(*h, 8, "WAVE") ? CarvedGroup::kAudio : avi ? CarvedGroup::kVideos : CarvedGroup::kPictures;
  if (!in.Fits(0, end)) {
    w.length = in.limit();
    w.certainty = CarveCertainty::kEndGuessed;
    return w;
  }
  w.certainty = ChunksFill(in, 12, end) ? CarveCertainty::kWhole : CarveCertainty::kEndGuessed;
  end += end & 1;
  while (avi && w.certainty == CarveCertainty::kWhole) {
    const auto more = in.At(end, 12);
    if (!more || !Same(*more, 0, "RIFF") || !Same(*more, 8, "AVIX")) break;
    const std::uint64_t next = end + 8 + LoadU32(*more, 4);
    if (!in.Fits(0, next) || !ChunksFill(in, end + 12, next)) break;
    end = next + (next & 1);
  }
  w.length = std::min(end, in.limit());
  return w;
}

}  // namespace

extern const Format kRiff{"riff", CarvedGroup::kOther, std::uint64_t{16} << 30, "RIFF", 0, Header, WalkRiff};

}  // namespace fernquill::carve
