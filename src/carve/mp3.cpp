// MP3 (MPEG audio): an optional ID3v2 tag ("ID3", version, flags, a 28-bit syncsafe size),
// then frames whose 4-byte headers give their own length, then an optional ID3v1 tag ("TAG",
// 128 bytes). Without a tag, a start is taken only where several frames follow one another.
// The tag's artist (TPE1) and title (TIT2) name the file.
#include "carve/format.h"

namespace fernquill::carve {
namespace {

// Finds the end of an MPEG audio stream by hopping from header to header, since each frame's
// computed length gives the position of the next. WalkTagged first steps over the ID3v2 tag and
// any zeros after it, WalkBare starts at byte 0, and both hand over to WalkFrames with the number
// of frames they demand. Consecutive frames must agree in their fixed bits, which keeps chance
// sync patterns from extending the stream. The tag is read for a name only once the frames behind
// it have been accepted.
struct FrameShape {
  std::uint32_t length = 0;
  std::uint32_t fixed = 0;  // version, layer and sample rate bits: the same in every frame
};

// For 0xFFFB9000 the fields are version 3, layer bits 1 (layer III), bit rate index 9 (128) and
// rate index 0 (44100), so the length is 144 * 128000 / 44100 = 417 bytes, or 418 with padding.
std::optional<FrameShape> Frame(std::uint32_t h) {
  static constexpr std::uint16_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  static constexpr std::uint16_t kBits[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};         // MPEG-2/2.5 layers II, III
  if ((h >> 21) != 0x7FF) return std::nullopt;
  const std::uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, bits = (h >> 12) & 15, rate = (h >> 10) & 3;
  // Index 0 (free format) states no bit rate to compute a length from. Bit rate index 15 and rate
  // index 3 would read past the ends of the table rows.
  if (version == 1 || layer == 0 || bits == 0 || bits == 15 || rate == 3 || (h & 3) == 2) return std::nullopt;
  const int v = version == 3 ? 0 : version == 2 ? 1 : 2;
  const int l = 4 - static_cast<int>(layer);  // 1, 2 or 3
  const int table = v == 0 ? l - 1 : (l == 1 ? 3 : 4);
  const std::uint32_t kbps = kBits[table][bits], hz = kRates[v][rate], pad = (h >> 9) & 1;
  FrameShape f;
  if (l == 1) {
    f.length = (12 * kbps * 1000 / hz + pad) * 4;
  } else if (l == 3 && v != 0) {
    // Layer III at the lower sample rates carries 576 samples a frame instead of 1152, hence half
    // the factor.
    f.length = 72 * kbps * 1000 / hz + pad;
  } else {
    f.length = 144 * kbps * 1000 / hz + pad;
  }
  // Bit rate and padding stay out of the mask, so variable bit rate streams still match from frame
  // to frame.
  f.fixed = h & 0xFFFE0C00u;
  return f;
}

bool FrameHeader(ByteSpan h) { return h.size() >= 4 && Frame(Be32(h, 0)).has_value(); }
bool TagHeader(ByteSpan h) {
  // Size bytes use only seven bits, so OR-ing the four and comparing once finds a high bit set in
  // any of them.
  return h.size() >= 10 && U8(h, 3) >= 2 && U8(h, 3) <= 4 && U8(h, 4) != 0xFF && (U8(h, 6) | U8(h, 7) | U8(h, 8) | U8(h, 9)) < 0x80;
}

std::string Latin1(ByteSpan s) {
  std::string out;
  for (std::byte b : s) {
    const auto c = std::to_integer<unsigned char>(b);
    if (c == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf16(ByteSpan s, bool big) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    std::uint32_t c = big ? Be16(s, i) : LoadU16(s, i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
      const std::uint32_t lo = big ? Be16(s, i + 2) : LoadU16(s, i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
        // consumes the low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A text frame's value as UTF-8 (encoding byte first).
std::string TagText(ByteSpan v) {
  if (v.empty()) return {};
  const std::uint8_t enc = U8(v, 0);
  const ByteSpan s = v.subspan(1);
  if (enc == 0) return Latin1(s);
  if (enc == 3) {
    std::string out(AsText(s));
    // With no terminator find returns npos, and the minimum keeps the whole string.
    out.resize(std::min(out.find('\0'), out.size()));
    return out;
  }
  if (enc == 1 && s.size() >= 2) {
    const bool big = U8(s, 0) == 0xFE && U8(s, 1) == 0xFF;
    const bool bom = big || (U8(s, 0) == 0xFF && U8(s, 1) == 0xFE);
    // Without a byte order mark nothing is skipped and the text is read as little-endian.
    return Utf16(s.subspan(bom ? 2 : 0), big);
  }
  if (enc == 2) return Utf16(s, true);
  return {};
}

// Bytes 00 00 02 01 give 2 * 128 + 1 = 257.
std::uint32_t Syncsafe(ByteSpan s, std::size_t off) {
  return (U8(s, off) & 0x7Fu) << 21 | (U8(s, off + 1) & 0x7Fu) << 14 | (U8(s, off + 2) & 0x7Fu) << 7 | (U8(s, off + 3) & 0x7Fu);
}

// Artist and title from an ID3v2 tag's frames.
std::string TagName(ByteSpan tag, std::uint8_t version) {
  std::string artist, title;
  ByteReader r(tag);
  const std::size_t id_len = version == 2 ? 3 : 4, head_len = version == 2 ? 6 : 10;
  while (r.remaining() >= head_len) {
    const ByteSpan h = *r.bytes(head_len);
    // A zero where an ID should start means the padding after the last frame.
    if (U8(h, 0) == 0) break;
    std::uint32_t size = version == 2 ? (Be32(h, 2) >> 8) : version == 4 ? Syncsafe(h, 4) : Be32(h, 4);
    const auto body = r.bytes(size);
    if (!body) break;
    const std::string_view id = AsText(h.first(id_len));
    if (id == "TPE1" || id == "TP1") artist = TagText(*body);
    if (id == "TIT2" || id == "TT2") title = TagText(*body);
  }
  if (!artist.empty() && !title.empty()) return SafeName(artist + " - " + title);
  // An artist without a title is not used.
  return SafeName(title);
}

Walk WalkFrames(Input& in, std::uint64_t pos, int needed) {
  const std::uint64_t first = pos;
  std::uint32_t fixed = 0;
  int frames = 0;
  bool cut = false;
  while (true) {
    const auto h = in.At(pos, 4);
    if (!h) {
      // Stopping exactly at the limit is a clean end; one to three leftover bytes are not.
      cut = pos < in.limit();
      break;
    }
    const auto f = Frame(Be32(*h, 0));
    // Bytes that are no matching frame end the stream with cut still false, so the result counts
    // as whole.
    if (!f || f->length < 4 || (frames > 0 && f->fixed != fixed)) break;
    // pos stays at the start of the frame that does not fit, leaving the partial frame out of the
    // length.
    if (!in.Fits(pos, f->length)) {
      cut = true;
      break;
    }
    fixed = f->fixed;
    pos += f->length;
    ++frames;
  }
  // The empty Walk has length 0, which WalkTagged tests for.
  if (frames < needed) return {};
  if (const auto tag = in.At(pos, 3); tag && Same(*tag, 0, "TAG") && in.Fits(pos, 128)) pos += 128;
  (void)first;
  return cut ? Guessed(pos) : Whole(pos);
}

Walk WalkTagged(Input& in) {
  const auto h = in.At(0, 10);
  if (!h) return {};
  const std::uint8_t version = U8(*h, 3);
  const std::uint32_t tag_size = Syncsafe(*h, 6);
  // The stored size leaves out the tag's own 10-byte header, and likewise the footer.
  std::uint64_t pos = 10 + std::uint64_t{tag_size};
  if (U8(*h, 5) & 0x10) pos += 10;  // a footer
  // Writers may pad after the tag with zeros not counted in its size.
  while (true) {
    const auto b = in.At(pos, 1);
    // A frame starts with 0xFF, so skipping zeros cannot swallow audio.
    if (!b || U8(*b, 0) != 0) break;
    ++pos;
  }
  Walk w = WalkFrames(in, pos, 2);
  if (w.length == 0) return {};
  // A tag larger than one window leaves the file unnamed but does not reject it.
  if (version >= 2 && tag_size <= Input::kWindow) {
    if (auto tag = in.At(10, tag_size)) w.name = TagName(*tag, version);
  }
  w.extension = "mp3";
  return w;
}

Walk WalkBare(Input& in) {
  Walk w = WalkFrames(in, 0, 8);
  w.extension = "mp3";
  return w;
}

}  // namespace

extern const Format kMp3Tagged{"mp3", CarvedGroup::kAudio, std::uint64_t{1} << 30, "ID3", 0, TagHeader, WalkTagged};
// A lone 0xFF byte is common in any data, so the evidence has to come from FrameHeader and the
// eight frames WalkBare demands.
extern const Format kMp3Frames{"mp3", CarvedGroup::kAudio, std::uint64_t{1} << 30, "\xFF", 0, FrameHeader, WalkBare};

}  // namespace fernquill::carve
