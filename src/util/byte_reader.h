// A bounds-checked little-endian cursor over a byte span. Every on-disk value is read through
// it: a read that does not fit fails, returns nothing and leaves the cursor where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fernquill {

using ByteSpan = std::span<const std::byte>;

// Unchecked helpers for callers that have already checked the range (e.g. after
// ByteReader::sub, or a block of fixed size). Prefer ByteReader.
inline std::uint8_t LoadU8(ByteSpan s, std::size_t off) { return std::to_integer<std::uint8_t>(s[off]); }
inline std::uint16_t LoadU16(ByteSpan s, std::size_t off) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(s[off]) |
                                    (std::to_integer<unsigned>(s[off + 1]) << 8));
}
inline std::uint32_t LoadU32(ByteSpan s, std::size_t off) {
  return static_cast<std::uint32_t>(LoadU16(s, off)) |
         (static_cast<std::uint32_t>(LoadU16(s, off + 2)) << 16);
}
inline std::uint64_t LoadU64(ByteSpan s, std::size_t off) {
  return static_cast<std::uint64_t>(LoadU32(s, off)) |
         (static_cast<std::uint64_t>(LoadU32(s, off + 4)) << 32);
}

class ByteReader {
 public:
  explicit ByteReader(ByteSpan data) : data_(data) {}

  std::size_t size() const { return data_.size(); }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  // Moves to an absolute offset; false (and no move) when it lies past the end.
  bool seek(std::size_t off) {
    if (off > data_.size()) return false;
    pos_ = off;
    return true;
  }
  bool skip(std::size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

  std::optional<std::uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return std::to_integer<std::uint8_t>(data_[pos_++]);
  }
  std::optional<std::uint16_t> u16le() { return take<std::uint16_t>(2, LoadU16); }
  std::optional<std::uint32_t> u32le() { return take<std::uint32_t>(4, LoadU32); }
  std::optional<std::uint64_t> u64le() { return take<std::uint64_t>(8, LoadU64); }
  std::optional<ByteSpan> bytes(std::size_t n) {
    if (n > remaining()) return std::nullopt;
    ByteSpan out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // Positioned reads that do not move the cursor.
  std::optional<std::uint8_t> u8at(std::size_t off) const {
    if (off >= data_.size()) return std::nullopt;
    return std::to_integer<std::uint8_t>(data_[off]);
  }
  std::optional<std::uint16_t> u16at(std::size_t off) const { return at<std::uint16_t>(off, 2, LoadU16); }
  std::optional<std::uint32_t> u32at(std::size_t off) const { return at<std::uint32_t>(off, 4, LoadU32); }
  std::optional<std::uint64_t> u64at(std::size_t off) const { return at<std::uint64_t>(off, 8, LoadU64); }
  // The sub-span [off, off+len), or nothing when it does not fit. Written in subtraction form
  // so that no sum can overflow.
  std::optional<ByteSpan> sub(std::size_t off, std::size_t len) const {
    if (off > data_.size() || len > data_.size() - off) return std::nullopt;
    return data_.subspan(off, len);
  }

 private:
  template <typename T, typename F>
  std::optional<T> take(std::size_t n, F load) {
    if (remaining() < n) return std::nullopt;
    T v = load(data_, pos_);
    pos_ += n;
    return v;
  }
  template <typename T, typename F>
  std::optional<T> at(std::size_t off, std::size_t n, F load) const {
    if (off > data_.size() || n > data_.size() - off) return std::nullopt;
    return load(data_, off);
  }

  ByteSpan data_;
  std::size_t pos_ = 0;
};

}  // namespace fernquill
