// Canonical Huffman codes decoded a bit at a time from counts per length, as RFC 1951 builds
// them; a 32 KiB ring holds the output for back references and is checksummed as it wraps.
#include "carve/inflate.h"

#include <array>
#include <utility>

namespace fernquill::carve {
namespace {

// Decodes a raw deflate stream to learn where it ends, how long its output is and what its CRC-32
// is. Inflate runs one Decoder, whose Run takes blocks in turn until one is marked last; Stored,
// Fixed and Dynamic handle the three block types, the latter two sharing Codes. Input bits come
// through Bits, and output goes through Put into the ring. In a Huffman table, count holds the
// number of symbols per code length and symbol lists them by length, then by value.
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 288> symbol{};
};

// False when the lengths over-subscribe the code; an incomplete code is allowed (a single
// distance code is legal).
bool Build(Huffman* h, const std::uint8_t* lengths, int n) {
  h->count.fill(0);
  for (int s = 0; s < n; ++s) ++h->count[lengths[s]];
  if (h->count[0] == n) return true;
  // left is the number of codes still free at this length. Lengths 1, 1, 1 give 2 - 3 = -1 and are
  // refused; a lone length 1 leaves 1 and passes.
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= h->count[len];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, 16> offs{};
  for (int len = 1; len < 15; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + h->count[len]);
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) h->symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  return true;
}

class Decoder {
 public:
  // keep is appended to and not cleared, so what it already holds counts towards keep_max.
  Decoder(Input& in, std::uint64_t rel, std::uint64_t max_out, std::string* keep, std::size_t keep_max)
      : in_(in), pos_(rel), max_out_(max_out), keep_(keep), keep_max_(keep_max) {}

  Inflated Run() {
    Inflated r;
    bool last = false;
    while (!last) {
      last = Bits(1) == 1;
      const int type = Bits(2);
      bool ok = false;
      if (type == 0) {
        ok = Stored();
      } else if (type == 1) {
        ok = Fixed();
      } else if (type == 2) {
        ok = Dynamic();
      }
      // Block type 3 leaves ok false and ends here too; a failed result has all its fields at
      // zero.
      if (!ok || failed_) return r;
    }
    Flush();
    r.ok = true;
    r.end = pos_;  // the partial byte of the last block counts as read
    r.size = out_;
    r.crc = crc_;
    return r;
  }

 private:
  // Takes bits lowest first and loads a byte only when short, so fewer than 8 bits stay buffered
  // between calls. At the end of the input it returns 0 and sets failed_, which callers must check
  // before using the value.
  int Bits(int need) {
    std::uint32_t v = bitbuf_;
    while (bitcnt_ < need) {
      if (chunk_at_ >= chunk_.size()) {
        chunk_ = in_.Upto(pos_, Input::kWindow);
        chunk_at_ = 0;
        if (chunk_.empty()) {
          failed_ = true;
          return 0;
        }
      }
      v |= static_cast<std::uint32_t>(U8(chunk_, chunk_at_++)) << bitcnt_;
      ++pos_;
      bitcnt_ += 8;
    }
    bitbuf_ = v >> need;
    bitcnt_ -= need;
    return static_cast<int>(v & ((1u << need) - 1));
  }

  void Put(std::uint8_t b) {
    ring_[out_ & 0x7FFF] = b;
    if (keep_ != nullptr && keep_->size() < keep_max_) keep_->push_back(static_cast<char>(b));
    ++out_;
    if ((out_ & 0x7FFF) == 0) Flush();
  }
  // Runs at every 32 KiB boundary, before Put can overwrite unsummed bytes, so the range never
  // wraps. With 40000 bytes out, the last call starts at slot 0 and sums 7232.
  void Flush() {
    const std::size_t n = static_cast<std::size_t>(out_ - crc_done_);
    const std::size_t from = static_cast<std::size_t>(crc_done_ & 0x7FFF);
    crc_ = Crc32(crc_, std::span<const std::byte>(reinterpret_cast<const std::byte*>(ring_.data()) + from, n));
    crc_done_ = out_;
  }

  // Reads a code from its top bit down; first is the lowest code of the current length and index
  // the place of its symbol. In the fixed table, seven zero bits give symbol[0], which is 256.
  int Decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= Bits(1);
      if (failed_) return -1;
      const int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }

  bool Stored() {
    // Stored data starts on a byte boundary; the buffer holds only the rest of the current byte,
    // so dropping it aligns the input.
    bitbuf_ = 0;
    bitcnt_ = 0;
    const int len = Bits(16);
    const int nlen = Bits(16);
    if (failed_ || len != (~nlen & 0xFFFF)) return false;
    for (int i = 0; i < len; ++i) {
      const int b = Bits(8);
      if (failed_ || out_ >= max_out_) return false;
      Put(static_cast<std::uint8_t>(b));
    }
    return true;
  }

  bool Codes(const Huffman& lencode, const Huffman& distcode) {
    static constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    while (true) {
      int sym = Decode(lencode);
      if (sym < 0) return false;
      if (sym < 256) {
        if (out_ >= max_out_) return false;
        Put(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == 256) return true;
      // Symbol 266 becomes 9: base 13 and one extra bit, so length 13 or 14.
      sym -= 257;
      if (sym >= 29) return false;
      const int len = kLenBase[sym] + Bits(kLenExtra[sym]);
      const int ds = Decode(distcode);
      if (ds < 0 || ds >= 30) return false;
      const std::uint64_t dist = kDistBase[ds] + static_cast<std::uint64_t>(Bits(kDistExtra[ds]));
      // The whole copy is checked before any byte is written. out_ never exceeds max_out_, so the
      // subtraction cannot wrap.
      if (failed_ || dist > out_ || len > 258 || max_out_ - out_ < static_cast<std::uint64_t>(len)) return false;
      // Byte by byte, because a copy may overlap its own output: distance 1 and length 5 repeat
      // the last byte five times. At distance 32768 the source slot is the one about to be
      // overwritten, and it is read first.
      for (int i = 0; i < len; ++i) Put(ring_[(out_ - dist) & 0x7FFF]);
    }
  }

  bool Fixed() {
    static const std::pair<Huffman, Huffman> kCodes = [] {
      std::array<std::uint8_t, 288> l{};
      int s = 0;
      for (; s < 144; ++s) l[s] = 8;
      for (; s < 256; ++s) l[s] = 9;
      for (; s < 280; ++s) l[s] = 7;
      for (; s < 288; ++s) l[s] = 8;
      std::pair<Huffman, Huffman> c;
      Build(&c.first, l.data(), 288);
      std::array<std::uint8_t, 30> d{};
      d.fill(5);
      // Thirty codes of 5 bits leave two unused, which Build accepts as incomplete; Decode returns
      // -1 on those two.
      Build(&c.second, d.data(), 30);
      return c;
    }();
    return Codes(kCodes.first, kCodes.second);
  }

  bool Dynamic() {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
    if (failed_ || nlen > 286 || ndist > 30) return false;
    std::array<std::uint8_t, 320> lengths{};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(Bits(3));
    Huffman lencode, distcode;
    if (!Build(&lencode, lengths.data(), 19)) return false;
    int i = 0;
    // Literal and distance lengths form one sequence, so a repeat may cross from one to the other.
    // The loop overwrites the code-length entries, already copied into lencode.
    while (i < nlen + ndist) {
      int sym = Decode(lencode);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      int len = 0, repeat;
      if (sym == 16) {
        if (i == 0) return false;
        len = lengths[i - 1];
        repeat = 3 + Bits(2);
      } else if (sym == 17) {
        repeat = 3 + Bits(3);
      } else {
        repeat = 11 + Bits(7);
      }
      if (failed_ || i + repeat > nlen + ndist) return false;
      while (repeat--) lengths[i++] = static_cast<std::uint8_t>(len);
    }
    // Symbol 256 ends a block; without a code for it, Codes could not finish successfully.
    if (lengths[256] == 0) return false;
    if (!Build(&lencode, lengths.data(), nlen)) return false;
    if (!Build(&distcode, lengths.data() + nlen, ndist)) return false;
    return Codes(lencode, distcode);
  }

  Input& in_;
  std::uint64_t pos_;
  std::uint64_t max_out_;
  std::string* keep_;
  std::size_t keep_max_;
  ByteSpan chunk_;
  std::size_t chunk_at_ = 0;
  std::uint32_t bitbuf_ = 0;
  int bitcnt_ = 0;
  // Once set it stays set, so one check can cover several Bits calls.
  bool failed_ = false;
  // Not cleared: a back reference never reaches before the first byte written (dist <= out_).
  std::array<std::uint8_t, 32768> ring_;
  std::uint64_t out_ = 0;
  std::uint64_t crc_done_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace

Inflated Inflate(Input& in, std::uint64_t rel, std::uint64_t max_out, std::string* keep, std::size_t keep_max) {
  // On the stack: a walk may inflate thousands of small entries, each with a ring of its own.
  Decoder d(in, rel, max_out, keep, keep_max);
  return d.Run();
}

}  // namespace fernquill::carve
