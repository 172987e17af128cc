// XCF, the painting program's own format. Every number is big-endian; a pointer is a u32, a u64
// from version 11 on, counted from the file's start.
//   0    14   "gimp xcf " then "file" (version 0) or "v" and three digits, then NUL
//   14   12   width, height, base type (0 RGB, 1 grey, 2 indexed)
//   26   4    precision (version 4 on)
//   ..        properties: type u32, length u32, payload; the list ends with type 0
//   ..        layer pointers, then channel pointers, each list ending with a 0 pointer
// A layer: width, height, type, its name (u32 length with the NUL, bytes), properties, then a
// hierarchy pointer and a mask pointer (0: none; a mask is a channel). A channel: width,
// height, name, properties, hierarchy pointer. A hierarchy: width, height, bytes per pixel,
// level pointers ending with 0 (the first level holds the pixels, the others are empty). A
// level: width, height, tile pointers ending with 0; tiles are 64×64 pixels (smaller at the
// right and bottom edges), stored as the image's compression property says: raw, RLE (one run
// of each byte of a pixel after another) or zlib. A tile's length is stored nowhere: the last
// one's end is where its data decodes to the tile's pixels, and each other one must end where
// the next begins. The file ends at the furthest byte any of this reaches.
#include "carve/format.h"
#include "carve/inflate.h"

namespace fernquill::carve {
namespace {

constexpr std::uint32_t kTile = 64;
constexpr std::uint32_t kMaxList = 1 << 16;  // layers, channels, tiles of one level
constexpr std::uint32_t kPropEnd = 0, kPropCompression = 17;

std::optional<int> Version(ByteSpan h) {
  if (!Same(h, 0, "gimp xcf ") || h.size() < 14 || U8(h, 13) != 0) return std::nullopt;
  if (Same(h, 9, "file")) return 0;
  int v = 0;
  if (U8(h, 9) != 'v') return std::nullopt;
  for (std::size_t i = 10; i < 13; ++i) {
    const int d = U8(h, i) - '0';
    if (d < 0 || d > 9) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool Header(ByteSpan h) {
  if (!Version(h) || h.size() < 26) return false;
  return Be32(h, 14) != 0 && Be32(h, 18) != 0 && Be32(h, 22) <= 2;
}

class XcfWalk {
 public:
  XcfWalk(Input& in, int version) : in_(in), version_(version) {}

  // The image from its header to the end of its last structure; false where a structure
  // cannot be read or does not hold.
  bool Image() {
    std::uint64_t pos = version_ >= 4 ? 30 : 26;
    if (!Properties(&pos)) return false;
    std::vector<std::uint64_t> layers, channels;
    if (!Pointers(&pos, &layers) || !Pointers(&pos, &channels)) return false;
    for (std::uint64_t at : layers) {
      if (!Layer(at)) return false;
    }
    for (std::uint64_t at : channels) {
      if (!Channel(at)) return false;
    }
    return true;
  }
  std::uint64_t end() const { return end_; }

 private:
  void Reached(std::uint64_t rel) { end_ = std::max(end_, rel); }

  std::optional<std::uint64_t> U32(std::uint64_t* pos) {
    const auto b = in_.At(*pos, 4);
    if (!b) return std::nullopt;
    *pos += 4;
    Reached(*pos);
    return Be32(*b, 0);
  }
  std::optional<std::uint64_t> Pointer(std::uint64_t* pos) {
    if (version_ < 11) return U32(pos);
    const auto b = in_.At(*pos, 8);
    if (!b) return std::nullopt;
    *pos += 8;
    Reached(*pos);
    return Be64(*b, 0);
  }
  // A list of pointers ending with 0; each must lie past the header and inside what can be read.
  bool Pointers(std::uint64_t* pos, std::vector<std::uint64_t>* out) {
    for (;;) {
      const auto p = Pointer(pos);
      if (!p) return false;
      if (*p == 0) return true;
      if (*p < 26 || !in_.Fits(*p, 8) || out->size() >= kMaxList) return false;
      out->push_back(*p);
    }
  }
  bool Properties(std::uint64_t* pos) {
    for (std::uint32_t n = 0; n < kMaxList; ++n) {
      const auto type = U32(pos);
      const auto length = U32(pos);
      if (!type || !length || !in_.Fits(*pos, *length)) return false;
      if (*type == kPropCompression && *length >= 1) {
        const auto c = in_.At(*pos, 1);
        if (!c || U8(*c, 0) > 2) return false;
        compression_ = U8(*c, 0);
      }
      *pos += *length;
      Reached(*pos);
      if (*type == kPropEnd) return true;
    }
    return false;
  }
  bool Name(std::uint64_t* pos) {
    const auto length = U32(pos);
    if (!length || *length > (1 << 16) || !in_.Fits(*pos, *length)) return false;
    *pos += *length;
    Reached(*pos);
    return true;
  }
  bool Layer(std::uint64_t pos) {
    if (!U32(&pos) || !U32(&pos) || !U32(&pos) || !Name(&pos) || !Properties(&pos)) return false;
    const auto hierarchy = Pointer(&pos);
    const auto mask = Pointer(&pos);
    if (!hierarchy || !mask || !Hierarchy(*hierarchy)) return false;
    return *mask == 0 || Channel(*mask);
  }
  bool Channel(std::uint64_t pos) {
    if (!U32(&pos) || !U32(&pos) || !Name(&pos) || !Properties(&pos)) return false;
    const auto hierarchy = Pointer(&pos);
    return hierarchy && Hierarchy(*hierarchy);
  }
  bool Hierarchy(std::uint64_t pos) {
    if (pos < 26 || ++hierarchies_ > kMaxList) return false;
    const auto w = U32(&pos), h = U32(&pos), bpp = U32(&pos);
    if (!w || !h || !bpp || *bpp == 0 || *bpp > 32) return false;
    std::vector<std::uint64_t> levels;
    if (!Pointers(&pos, &levels) || levels.empty() || levels.size() > 32) return false;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (!Level(levels[i], static_cast<std::uint32_t>(*bpp), i == 0)) return false;
    }
    return true;
  }
  // The first level's tiles hold the pixels; the others list none, and their empty list ends
  // with a u32 0 whatever the pointers' size (12 bytes each in version 12 files as written).
  bool Level(std::uint64_t pos, std::uint32_t bpp, bool first) {
    const auto w = U32(&pos), h = U32(&pos);
    if (!w || !h) return false;
    if (!first) {
      const auto none = U32(&pos);
      return none && *none == 0;
    }
    std::vector<std::uint64_t> tiles;
    if (!Pointers(&pos, &tiles)) return false;
    const std::uint64_t across = (*w + kTile - 1) / kTile, down = (*h + kTile - 1) / kTile;
    if (tiles.size() != across * down) return false;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const std::uint64_t tw = std::min<std::uint64_t>(kTile, *w - i % across * kTile);
      const std::uint64_t th = std::min<std::uint64_t>(kTile, *h - i / across * kTile);
      const auto end = Tile(tiles[i], tw * th, bpp);
      if (!end) return false;
      // Tiles follow one another: a tile that does not end where the next begins is not this
      // file's (or not decoded right).
      if (i + 1 < tiles.size() && *end != tiles[i + 1]) return false;
      Reached(*end);
    }
    return true;
  }
  // Where the tile at pos ends: pixels of bpp bytes each.
  std::optional<std::uint64_t> Tile(std::uint64_t pos, std::uint64_t pixels, std::uint32_t bpp) {
    if (compression_ == 0) return in_.Fits(pos, pixels * bpp) ? std::optional(pos + pixels * bpp) : std::nullopt;
    if (compression_ == 2) {
      // A zlib stream: two header bytes, deflate, an Adler-32.
      const auto z = in_.At(pos, 2);
      if (!z || (U8(*z, 0) & 0x0F) != 8 || Be16(*z, 0) % 31 != 0) return std::nullopt;
      const Inflated r = Inflate(in_, pos + 2, pixels * bpp);
      if (!r.ok || r.size != pixels * bpp || !in_.Fits(r.end, 4)) return std::nullopt;
      return r.end + 4;
    }
    // RLE, each byte of the pixel in turn: n < 128 repeats the next byte n + 1 times, n >= 128
    // copies 256 - n bytes; a count of 128 either way is followed by the real count (u16).
    for (std::uint32_t c = 0; c < bpp; ++c) {
      std::uint64_t left = pixels;
      while (left > 0) {
        const auto op = in_.At(pos, 3);
        const ByteSpan b = op ? *op : in_.Upto(pos, 3);
        if (b.empty()) return std::nullopt;
        const unsigned v = U8(b, 0);
        std::uint64_t n = v >= 128 ? 256 - v : v + 1;
        std::uint64_t skip = 1;
        if (n == 128) {
          if (b.size() < 3) return std::nullopt;
          n = Be16(b, 1);
          skip = 3;
        }
        if (n == 0 || n > left) return std::nullopt;
        pos += skip + (v >= 128 ? n : 1);
        if (!in_.Fits(0, pos)) return std::nullopt;
        left -= n;
      }
    }
    return pos;
  }

  Input& in_;
  int version_;
  std::uint8_t compression_ = 0;
  std::uint32_t hierarchies_ = 0;
  std::uint64_t end_ = 0;
};

Walk WalkXcf(Input& in) {
  const auto h = in.At(0, 26);
  if (!h) return {};
  const auto version = Version(*h);
  if (!version) return {};
  XcfWalk w(in, *version);
  if (w.Image()) return Whole(w.end());
  Walk guessed = Guessed(std::min(in.next_start(), in.limit()));
  guessed.sure = std::min(w.end(), guessed.length);
  return guessed;
}

}  // namespace

extern const Format kXcf{"xcf", CarvedGroup::kPictures, std::uint64_t{4} << 30, "gimp xcf ", 0, Header, WalkXcf};

}  // namespace fernquill::carve
