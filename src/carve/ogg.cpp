// OGG (Vorbis, Opus, FLAC, Theora): pages of a 27-byte header ("OggS", version 0, flags,
// granule, serial, sequence, CRC, segment count), a table of segment sizes and their data,
// each page checked by its CRC. The file ends with the page that ends the last of the
// streams it began (flag 4).
#include <algorithm>

#include "carve/format.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) { return h.size() >= 27 && U8(h, 4) == 0 && (U8(h, 5) & 0x02) != 0; }

Walk WalkOgg(Input& in) {
  std::uint64_t pos = 0;
  std::vector<std::uint32_t> open;
  Walk w;
  while (true) {
    const auto h = in.At(pos, 27);
    if (!h || !Same(*h, 0, "OggS") || U8(*h, 4) != 0) break;
    const std::uint8_t nseg = U8(*h, 26), flags = U8(*h, 5);
    const std::uint32_t serial = LoadU32(*h, 14);
    const auto table = in.At(pos + 27, nseg);
    if (!table) break;
    std::uint64_t body = 0;
    for (std::byte b : *table) body += std::to_integer<std::uint8_t>(b);
    const std::uint64_t len = 27 + nseg + body;
    const auto page = in.At(pos, static_cast<std::size_t>(len));
    if (!page) break;
    std::uint32_t crc = Crc32Ogg(0, page->first(22));
    static constexpr std::byte kZeros[4] = {};
    crc = Crc32Ogg(crc, kZeros);
    crc = Crc32Ogg(crc, page->subspan(26));
    if (crc != LoadU32(*page, 22)) break;
    if (flags & 0x02) {
      open.push_back(serial);
      const ByteSpan data = page->subspan(27 + nseg);
      if (Same(data, 0, "OpusHead")) {
        w.extension = "opus";
      } else if (Same(data, 1, "theora")) {
        w.extension = "ogv";
        w.group = CarvedGroup::kVideos;
      }
    } else if (std::find(open.begin(), open.end(), serial) == open.end()) {
      break;  // a page of a stream this file never began: another file
    }
    pos += len;
    if (flags & 0x04) {
      std::erase(open, serial);
      if (open.empty()) {
        w.length = pos;
        return w;
      }
    }
  }
  if (pos == 0) return {};
  w.length = pos;
  w.certainty = CarveCertainty::kEndGuessed;
  return w;
}

}  // namespace

extern const Format kOgg{"ogg", CarvedGroup::kAudio, std::uint64_t{4} << 30, "OggS", 0, Header, WalkOgg};

}  // namespace fernquill::carve
