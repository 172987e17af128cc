/*
 * Reads come from a byte array, or pass to a wrapped volume unless a fault check refuses them
 * first.
 */
#include "support/test_volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fernquill {

std::int64_t MemoryVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  if (offset >= data_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(buf.size(), data_.size() - offset);
  std::memcpy(buf.data(), data_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

std::int64_t FaultyVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  ++calls_;
  std::size_t n = std::min(buf.size(), max_chunk_);
  // The check uses the length after the cut, and subtracting avoids the overflow offset + n could
  // hit. With fail_after_ 100, 10 bytes at 90 pass.
  if (n > 0 && (offset >= fail_after_ || n > fail_after_ - offset)) return -1;
  return inner_->ReadSome(offset, buf.first(n));
}

std::int64_t VanishingVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  // fetch_add returns the count before this read, so with reads_before_ 2 the third is refused.
  if (calls_.fetch_add(1) >= reads_before_) gone_.store(true);
  if (gone_.load()) {
    failed_.fetch_add(1);
    errno = ENODEV;
    return -1;
  }
  return inner_->ReadSome(offset, buf);
}

}  // namespace fernquill
