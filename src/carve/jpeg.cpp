// JPEG: a chain of marker segments (FF xx, then a big-endian length that counts itself) from
// SOI to EOI; after each SOS, entropy-coded data in which FF is always followed by 00 (a
// stuffed byte), a restart marker D0..D7 in sequence, or the next marker. An EXIF thumbnail
// lies inside the APP1 segment, which is skipped whole, so it is never cut as a file.
#include "carve/tiff_ifd.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  if (h.size() < 4) return false;
  const std::uint8_t m = U8(h, 3);
  return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xC0 || m == 0xC2 || m == 0xFE || m == 0xDD;
}

// Markers that may follow a scan's entropy-coded data.
bool AfterScan(std::uint8_t m) {
  return m == 0xD9 || m == 0xDA || m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xDC || m == 0xFE ||
         (m >= 0xE0 && m <= 0xEF) || (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC);
}

struct ScanStop {
  bool ok;          // a marker that may follow a scan ends it
  std::uint64_t at;  // where: the marker's FF, or where the data broke off
};

// Follows entropy-coded data from pos to the marker that ends it. The data breaks off at a
// restart marker out of sequence, a marker that cannot follow a scan, a whole sector of zeros
// (which coded image data never is) or the limit.
ScanStop ScanEnd(Input& in, std::uint64_t pos) {
  int next_restart = 0;
  bool after_ff = false;
  while (true) {
    const std::uint64_t abs = in.start() + pos;
    // Look at whole sectors so that a zero-filled one is seen as such.
    const std::size_t want = static_cast<std::size_t>(512 - abs % 512);
    const ByteSpan chunk = in.Upto(pos, want);
    if (chunk.empty()) return {false, pos};
    if (chunk.size() == 512 && !after_ff) {
      bool zeros = true;
      for (std::byte b : chunk) {
        if (b != std::byte{0}) {
          zeros = false;
          break;
        }
      }
      if (zeros) return {false, pos};
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const std::uint8_t b = U8(chunk, i);
      if (!after_ff) {
        after_ff = b == 0xFF;
        continue;
      }
      if (b == 0x00 || b == 0xFF) {
        after_ff = b == 0xFF;
        continue;
      }
      after_ff = false;
      if (b >= 0xD0 && b <= 0xD7) {
        if (b - 0xD0 != next_restart) return {false, pos + i - 1};
        next_restart = (next_restart + 1) & 7;
        continue;
      }
      return {AfterScan(b), pos + i - 1};
    }
    pos += chunk.size();
  }
}

Walk WalkJpeg(Input& in) {
  Walk w;
  std::uint64_t pos = 2;
  bool frame = false, scanned = false;
  std::uint64_t sure = 0;  // where the last scan's coded data began
  while (true) {
    auto m = in.At(pos, 2);
    if (!m || U8(*m, 0) != 0xFF) break;
    std::uint8_t marker = U8(*m, 1);
    if (marker == 0xFF) {  // fill bytes before a marker
      ++pos;
      continue;
    }
    if (marker == 0xD9) {
      if (!frame || !scanned) break;
      Walk done = Whole(pos + 2);
      done.name = w.name;
      done.time = w.time;
      return done;
    }
    if (marker == 0xD8 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) break;
    auto len_bytes = in.At(pos + 2, 2);
    if (!len_bytes) break;
    const std::uint16_t len = Be16(*len_bytes, 0);
    if (len < 2) break;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = true;
    if (marker == 0xE1 && w.name.empty()) {
      if (auto seg = in.At(pos + 4, len - 2); seg && Same(*seg, 0, std::string_view("Exif\0\0", 6))) {
        const ByteSpan tiff = seg->subspan(6);
        const TiffFacts facts = ReadTiff([&](std::uint64_t off, std::size_t n) {
          return ByteReader(tiff).sub(static_cast<std::size_t>(std::min<std::uint64_t>(off, tiff.size())), n);
        });
        w.name = PhotoName(facts);
        if (facts.taken) w.time = *facts.taken;
      }
    }
    pos += 2 + std::uint64_t{len};
    if (marker == 0xDA) {
      if (!frame) break;
      sure = pos;
      const ScanStop end = ScanEnd(in, pos);
      pos = end.at;
      if (!end.ok) break;
      scanned = true;
    }
  }
  // The structure broke off: what was followed so far is the file as far as anything says.
  if (!frame || pos <= 4) return {};
  Walk g = Guessed(std::min(pos, in.limit()));
  g.name = w.name;
  g.time = w.time;
  g.sure = sure;
  return g;
}

}  // namespace

extern const Format kJpeg{"jpg", CarvedGroup::kPictures, std::uint64_t{256} << 20, "\xFF\xD8\xFF", 0, Header, WalkJpeg};

}  // namespace fernquill::carve
