// Test-only LZNT1 writers: a token writer for hand-built chunks, and a small greedy compressor
// for round trips. Written from the format rules, independently of the decoder under test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fqtest {

// Appends the items of one compressed chunk body: groups of one flag byte and eight items.
class Lznt1Tokens {
 public:
  Lznt1Tokens& Lit(std::byte b) {
    items_.push_back({false, std::to_integer<std::uint16_t>(b)});
    return *this;
  }
  Lznt1Tokens& Lits(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) Lit(b);
    return *this;
  }
  // A back-reference word exactly as it is stored.
  Lznt1Tokens& Word(std::uint16_t w) {
    items_.push_back({true, w});
    return *this;
  }
  std::vector<std::byte> Body() const {
    std::vector<std::byte> out;
    for (std::size_t g = 0; g < items_.size(); g += 8) {
      const std::size_t flag_at = out.size();
      out.push_back(std::byte{0});
      unsigned flags = 0;
      for (std::size_t k = 0; k < 8 && g + k < items_.size(); ++k) {
        const Item& it = items_[g + k];
        if (it.ref) {
          flags |= 1u << k;
          out.push_back(static_cast<std::byte>(it.value & 0xFF));
          out.push_back(static_cast<std::byte>(it.value >> 8));
        } else {
          out.push_back(static_cast<std::byte>(it.value));
        }
      }
      out[flag_at] = static_cast<std::byte>(flags);
    }
    return out;
  }

 private:
  struct Item {
    bool ref;
    std::uint16_t value;
  };
  std::vector<Item> items_;
};

// A chunk: header (body size - 1, the signature, the compressed bit) and the body.
inline std::vector<std::byte> Lznt1Chunk(bool compressed, std::span<const std::byte> body,
                                         unsigned signature = 3) {
  const unsigned header = (compressed ? 0x8000u : 0u) | ((signature & 7u) << 12) |
                          static_cast<unsigned>(body.size() - 1);
  std::vector<std::byte> out{static_cast<std::byte>(header & 0xFF),
                             static_cast<std::byte>(header >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The stored word for a reference of the given distance and length made when pos bytes of
// the chunk exist: the distance field is the narrowest of 4..12 bits that can hold pos.
inline std::uint16_t Lznt1Word(std::size_t pos, std::size_t distance, std::size_t length) {
  unsigned distance_bits = 4;
  while (distance_bits < 12 && (std::size_t{1} << distance_bits) < pos) ++distance_bits;
  const unsigned length_bits = 16 - distance_bits;
  return static_cast<std::uint16_t>(((distance - 1) << length_bits) | (length - 3));
}

// Greedy compressor: the longest match among recent candidates with the same three bytes;
// a chunk that does not shrink is stored as it is, as NTFS does.
inline std::vector<std::byte> CompressLznt1ForTest(std::span<const std::byte> data) {
  std::vector<std::byte> out;
  for (std::size_t start = 0; start < data.size(); start += 4096) {
    const auto chunk = data.subspan(start, std::min<std::size_t>(4096, data.size() - start));
    std::vector<std::vector<std::size_t>> heads(1 << 12);
    auto key = [&](std::size_t i) {
      return (std::to_integer<unsigned>(chunk[i]) * 33u * 33u +
              std::to_integer<unsigned>(chunk[i + 1]) * 33u + std::to_integer<unsigned>(chunk[i + 2])) &
             0xFFFu;
    };
    Lznt1Tokens tokens;
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      std::size_t best_len = 0, best_dist = 0;
      if (chunk.size() - pos >= 3) {
        unsigned distance_bits = 4;
        while (distance_bits < 12 && (std::size_t{1} << distance_bits) < pos) ++distance_bits;
        const std::size_t max_dist = std::size_t{1} << distance_bits;
        const std::size_t max_len = (std::size_t{1} << (16 - distance_bits)) + 2;
        const auto& cands = heads[key(pos)];
        std::size_t tried = 0;
        for (auto it = cands.rbegin(); it != cands.rend() && tried < 64; ++it, ++tried) {
          const std::size_t dist = pos - *it;
          if (dist > max_dist) break;
          std::size_t len = 0;
          while (pos + len < chunk.size() && len < max_len && chunk[pos + len] == chunk[pos + len - dist])
            ++len;
          if (len > best_len) {
            best_len = len;
            best_dist = dist;
          }
        }
      }
      const std::size_t step = best_len >= 3 ? best_len : 1;
      if (best_len >= 3) {
        tokens.Word(Lznt1Word(pos, best_dist, best_len));
      } else {
        tokens.Lit(chunk[pos]);
      }
      for (std::size_t k = 0; k < step; ++k, ++pos) {
        if (chunk.size() - pos >= 3) heads[key(pos)].push_back(pos);
      }
    }
    const std::vector<std::byte> body = tokens.Body();
    const bool shrinks = body.size() < chunk.size();
    const auto chunk_bytes = shrinks ? Lznt1Chunk(true, body) : Lznt1Chunk(false, chunk);
    out.insert(out.end(), chunk_bytes.begin(), chunk_bytes.end());
  }
  return out;
}

}  // namespace fqtest
