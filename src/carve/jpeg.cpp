// JPEG: a chain of marker segments (FF xx, then a big-endian length that counts itself) from
// SOI to EOI; after each SOS, entropy-coded data in which FF is always followed by 00 (a
// stuffed byte), a restart marker D0..D7 in sequence, or the next marker. An EXIF thumbnail
// lies inside the APP1 segment, which is skipped whole, so it is never cut as a file.
#include <array>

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

// What a sequential Huffman-coded scan needs to be decoded: the frame's components and
// their sampling, the tables, the restart interval.
struct Coding {
  bool sequential = false;  // SOF0 or SOF1 (progressive and arithmetic-coded scans are not decoded)
  std::uint32_t width = 0, height = 0;
  struct Component {
    std::uint8_t id = 0, h = 1, v = 1, dc = 0, ac = 0;
  };
  std::vector<Component> components;
  struct Table {
    bool set = false;
    std::array<std::uint16_t, 17> count{};
    std::array<std::uint8_t, 256> symbol{};
  };
  Table dc[4], ac[4];
  std::uint32_t restart = 0;
  int scans = 0;
};

void ReadSegment(std::uint8_t marker, ByteSpan seg, Coding* c) {
  ByteReader r(seg);
  if (marker == 0xC0 || marker == 0xC1) {
    const auto p = r.u8();
    const auto hb = r.bytes(4);
    const auto n = r.u8();
    if (!p || !hb || !n) return;
    c->height = Be16(*hb, 0);
    c->width = Be16(*hb, 2);
    c->components.clear();
    for (int i = 0; i < *n; ++i) {
      const auto cb = r.bytes(3);
      if (!cb) return;
      c->components.push_back({U8(*cb, 0), static_cast<std::uint8_t>(U8(*cb, 1) >> 4), static_cast<std::uint8_t>(U8(*cb, 1) & 15), 0, 0});
    }
    c->sequential = true;
  } else if (marker == 0xC4) {
    while (r.remaining() >= 17) {
      const std::uint8_t tc = *r.u8();
      Coding::Table& t = (tc >> 4) == 0 ? c->dc[tc & 3] : c->ac[tc & 3];
      std::size_t total = 0;
      t.count[0] = 0;
      for (int len = 1; len <= 16; ++len) total += t.count[len] = *r.u8();
      const auto syms = r.bytes(total);
      if (!syms || total > 256) return;
      for (std::size_t i = 0; i < total; ++i) t.symbol[i] = U8(*syms, i);
      t.set = true;
    }
  } else if (marker == 0xDD) {
    if (auto v = r.bytes(2)) c->restart = Be16(*v, 0);
  } else if (marker == 0xDA) {
    ++c->scans;
    const auto n = r.u8();
    if (!n) return;
    for (int i = 0; i < *n; ++i) {
      const auto cb = r.bytes(2);
      if (!cb) return;
      // Table selectors name one of four tables; any other makes a scan no decoder can read.
      const std::uint8_t dc = U8(*cb, 1) >> 4, ac = U8(*cb, 1) & 15;
      if (dc > 3 || ac > 3) c->sequential = false;
      for (auto& comp : c->components) {
        if (comp.id == U8(*cb, 0)) {
          comp.dc = dc & 3;
          comp.ac = ac & 3;
        }
      }
    }
    if (*n != c->components.size()) c->sequential = false;  // not one interleaved scan
  } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
    c->sequential = false;
  }
}

// Whether the coded data of [begin, end) decodes to exactly the frame's MCUs: every Huffman
// code valid, no block past 64 coefficients, restart markers where the interval puts them,
// and the last MCU ending in the last byte before the marker at end.
bool ScanDecodes(Input& in, std::uint64_t begin, std::uint64_t end, const Coding& c) {
  if (!c.sequential || c.scans != 1 || c.components.empty() || c.width == 0 || c.height == 0) return false;
  std::uint32_t hmax = 1, vmax = 1;
  for (const auto& comp : c.components) {
    if (comp.h == 0 || comp.v == 0 || !c.dc[comp.dc].set || !c.ac[comp.ac].set) return false;
    hmax = std::max<std::uint32_t>(hmax, comp.h);
    vmax = std::max<std::uint32_t>(vmax, comp.v);
  }
  const std::uint64_t mcus = std::uint64_t{(c.width + 8 * hmax - 1) / (8 * hmax)} * ((c.height + 8 * vmax - 1) / (8 * vmax));
  std::uint64_t pos = begin;
  std::uint32_t bits = 0;
  int nbits = 0;
  bool marker = false;  // a marker was met: only zeros follow
  ByteSpan chunk;
  std::uint64_t chunk_at = 0;
  auto byte_at = [&](std::uint64_t p) -> int {
    if (p >= end) return -1;
    if (p < chunk_at || p - chunk_at >= chunk.size()) {
      chunk = in.Upto(p, 16384);
      chunk_at = p;
      if (chunk.empty()) return -1;
    }
    return U8(chunk, static_cast<std::size_t>(p - chunk_at));
  };
  auto bit = [&]() -> int {
    if (nbits == 0) {
      int b = marker ? 0 : byte_at(pos);
      if (b < 0) return -1;
      if (!marker) {
        ++pos;
        if (b == 0xFF) {
          const int next = byte_at(pos);
          if (next == 0) {
            ++pos;
          } else {
            marker = true;
            --pos;
            b = 0;
          }
        }
      }
      bits = static_cast<std::uint32_t>(b);
      nbits = 8;
    }
    --nbits;
    return static_cast<int>((bits >> nbits) & 1);
  };
  auto decode = [&](const Coding::Table& t) -> int {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 16; ++len) {
      const int b = bit();
      if (b < 0) return -1;
      code |= b;
      const int count = t.count[len];
      if (code - first < count) return t.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  };
  auto receive = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (bit() < 0) return false;
    }
    return true;
  };
  int next_restart = 0;
  for (std::uint64_t m = 0; m < mcus; ++m) {
    if (c.restart != 0 && m != 0 && m % c.restart == 0) {
      // Byte-aligned, then RSTn.
      nbits = 0;
      if (marker || byte_at(pos) != 0xFF || byte_at(pos + 1) != 0xD0 + next_restart) return false;
      pos += 2;
      next_restart = (next_restart + 1) & 7;
    }
    for (const auto& comp : c.components) {
      for (int b = 0; b < comp.h * comp.v; ++b) {
        const int t = decode(c.dc[comp.dc]);
        if (t < 0 || t > 11 || !receive(t)) return false;
        for (int k = 1; k < 64;) {
          const int rs = decode(c.ac[comp.ac]);
          if (rs < 0) return false;
          const int r = rs >> 4, sz = rs & 15;
          if (sz == 0) {
            if (r != 15) break;
            k += 16;
            continue;
          }
          k += r;
          if (k > 63 || !receive(sz)) return false;
          ++k;
        }
      }
      if (marker && nbits == 0) return false;  // ran into the marker with blocks still to come
    }
  }
  // Padding bits to the byte's end, then the marker: none of the data may be left over, and
  // none may have been missing.
  return pos == end && !marker;
}

Walk WalkJpeg(Input& in) {
  Coding coding;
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
    if (in.strict() && (marker >= 0xC0 && marker <= 0xDD)) {
      if (auto seg = in.At(pos + 4, len - 2)) ReadSegment(marker, *seg, &coding);
    }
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
      if (end.ok && in.strict() && !ScanDecodes(in, pos, end.at, coding)) break;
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

extern const Format kJpeg{"jpg", CarvedGroup::kPictures, std::uint64_t{256} << 20, "\xFF\xD8\xFF", 0, Header, WalkJpeg, true};

}  // namespace fernquill::carve
