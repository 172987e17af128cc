// FLAC: "fLaC", metadata blocks (a byte of last-flag and type, a 24-bit length), STREAMINFO
// first (34 bytes: block and frame size bounds, sample rate, channels, bits, 36-bit total of
// samples), then frames. A frame header (sync FF F8/F9, block size and rate codes, a UTF-8
// coded number, optional sizes) ends in its CRC-8; the frame ends in the CRC-16 of all its
// bytes. Frames carry no length: a frame ends where the running CRC-16 comes to zero and the
// next valid header begins, or, for the last, where the samples STREAMINFO counts are all
// there.
#include <array>

#include "carve/format.h"

namespace fernquill::carve {
namespace {

const std::array<std::uint8_t, 256>& Crc8Table() {
  static const std::array<std::uint8_t, 256> t = [] {
    std::array<std::uint8_t, 256> a{};
    for (int i = 0; i < 256; ++i) {
      std::uint8_t c = static_cast<std::uint8_t>(i);
      for (int k = 0; k < 8; ++k) c = static_cast<std::uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
      a[i] = c;
    }
    return a;
  }();
  return t;
}
const std::array<std::uint16_t, 256>& Crc16Table() {
  static const std::array<std::uint16_t, 256> t = [] {
    std::array<std::uint16_t, 256> a{};
    for (int i = 0; i < 256; ++i) {
      std::uint16_t c = static_cast<std::uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
      a[i] = c;
    }
    return a;
  }();
  return t;
}

bool Header(ByteSpan h) { return h.size() >= 42 && (U8(h, 4) & 0x7F) == 0 && Be16(h, 5) == 0 && U8(h, 7) == 34; }

// The samples of the frame whose header is at pos, and the header's length; nothing when no
// valid header is there.
struct FrameHead {
  std::uint32_t samples;
  std::uint32_t length;
};
std::optional<FrameHead> ReadFrameHead(Input& in, std::uint64_t pos) {
  const ByteSpan h = in.Upto(pos, 16);
  if (h.size() < 6 || U8(h, 0) != 0xFF || (U8(h, 1) & 0xFE) != 0xF8) return std::nullopt;
  const std::uint8_t bs = U8(h, 2) >> 4, rate = U8(h, 2) & 15, chan = U8(h, 3) >> 4, bits = (U8(h, 3) >> 1) & 7;
  if (bs == 0 || rate == 15 || chan > 10 || bits == 3 || bits == 7 || (U8(h, 3) & 1)) return std::nullopt;
  std::size_t at = 4;
  const std::uint8_t lead = U8(h, at);
  int extra = 0;
  if (lead >= 0xC0) extra = lead >= 0xFE ? 6 : lead >= 0xFC ? 5 : lead >= 0xF8 ? 4 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  else if (lead >= 0x80) return std::nullopt;
  at += 1 + extra;
  std::uint32_t samples = 0;
  if (bs == 1) samples = 192;
  else if (bs <= 5) samples = 576u << (bs - 2);
  else if (bs >= 8) samples = 256u << (bs - 8);
  if (bs == 6) samples = (at < h.size() ? U8(h, at) : 0) + 1u, at += 1;
  if (bs == 7) samples = (at + 1 < h.size() ? Be16(h, at) : 0) + 1u, at += 2;
  if (rate == 12) at += 1;
  if (rate == 13 || rate == 14) at += 2;
  if (at >= h.size()) return std::nullopt;
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < at; ++i) crc = Crc8Table()[crc ^ U8(h, i)];
  if (crc != U8(h, at)) return std::nullopt;
  return FrameHead{samples, static_cast<std::uint32_t>(at + 1)};
}

Walk WalkFlac(Input& in) {
  std::uint64_t pos = 4;
  std::uint64_t total = 0;
  std::uint32_t max_frame = 0;
  while (true) {
    const auto b = in.At(pos, 4);
    if (!b) return {};
    const std::uint32_t len = Be32(*b, 0) & 0xFFFFFF;
    if (pos == 4) {
      const auto info = in.At(pos + 4, 34);
      if (!info) return {};
      max_frame = Be32(*info, 7) >> 8;
      total = ((std::uint64_t{U8(*info, 13)} & 0x0F) << 32) | Be32(*info, 14);
    }
    const bool last = (U8(*b, 0) & 0x80) != 0;
    pos += 4 + std::uint64_t{len};
    if (last) break;
  }
  const std::uint64_t frame_room = max_frame != 0 ? max_frame : (std::uint64_t{16} << 20);
  std::uint64_t samples = 0;
  while (total == 0 || samples < total) {
    const auto head = ReadFrameHead(in, pos);
    if (!head) break;
    std::uint16_t crc = 0;
    std::uint64_t q = pos;
    bool ended = false;
    while (!ended && q - pos <= frame_room) {
      const ByteSpan chunk = in.Upto(q, 16384);
      if (chunk.empty()) break;
      // A copy: looking at the next header reads through the same window.
      const std::vector<std::byte> bytes(chunk.begin(), chunk.end());
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ Crc16Table()[(crc >> 8) ^ std::to_integer<std::uint8_t>(bytes[i])]);
        const std::uint64_t end = q + i + 1;
        if (crc != 0 || end - pos < head->length + 2) continue;
        if (samples + head->samples >= total && total != 0) {
          ended = true;
        } else if (ReadFrameHead(in, end)) {
          ended = true;
        }
        if (ended) {
          q = end;
          break;
        }
      }
      if (!ended) q += bytes.size();
    }
    if (!ended) break;
    samples += head->samples;
    pos = q;
  }
  if (total != 0 && samples == total) return Whole(pos);
  return Guessed(pos);
}

}  // namespace

extern const Format kFlac{"flac", CarvedGroup::kAudio, std::uint64_t{4} << 30, "fLaC", 0, Header, WalkFlac};

}  // namespace fernquill::carve
