/*
 * Serves reads of any offset and length from a reader that takes only whole aligned sectors,
 * copying unaligned requests out of a temporary buffer.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "volume/platform/platform.h"

namespace fernquill::platform {
namespace {

struct AlignedFree {
  // Must name the same alignment as the operator new[] in ReadAligned, since aligned memory needs
  // the matching delete[].
  void operator()(std::byte* p) const noexcept { ::operator delete[](p, std::align_val_t{4096}); }
};

}  // namespace

std::int64_t ReadAligned(const RawRead& raw, std::uint32_t sector, std::uint64_t size,
                         std::uint64_t offset, std::span<std::byte> buf, std::size_t bounce_limit) {
  if (buf.empty()) return 0;
  if (size != 0) {
    if (offset >= size) return 0;
    // Trimming precedes the alignment test, so a request cut inside a sector takes the bounce
    // path.
    if (buf.size() > size - offset) buf = buf.first(static_cast<std::size_t>(size - offset));
  }
  if (sector <= 1) return raw(offset, buf);
  const bool aligned = offset % sector == 0 && buf.size() % sector == 0 &&
                       reinterpret_cast<std::uintptr_t>(buf.data()) % sector == 0;
  if (aligned) return raw(offset, buf);
  // Whole sectors around [offset, offset + n) into an aligned buffer, then the part asked for.
  const std::uint64_t start = offset / sector * sector;
  const std::size_t lead = static_cast<std::size_t>(offset - start);
  const std::size_t limit = std::max<std::size_t>((bounce_limit + sector - 1) / sector * sector, sector);
  std::size_t span = lead + buf.size();
  // With 512-byte sectors, offset 1000 and 100 bytes: start is 512, lead 488, and 588 rounds up to
  // 1024.
  span = (span + sector - 1) / sector * sector;
  span = std::min(span, std::max<std::size_t>(limit, (lead + sector) / sector * sector));
  std::unique_ptr<std::byte[], AlignedFree> bounce(
      static_cast<std::byte*>(::operator new[](span, std::align_val_t{4096}, std::nothrow)));
  if (!bounce) return -1;
  const std::int64_t got = raw(start, std::span<std::byte>(bounce.get(), span));
  if (got < 0) return -1;
  // The read stopped before the first requested byte; returning here also keeps got - lead below
  // from wrapping.
  if (static_cast<std::uint64_t>(got) <= lead) return 0;
  const std::size_t n = std::min(buf.size(), static_cast<std::size_t>(got) - lead);
  std::memcpy(buf.data(), bounce.get() + lead, n);
  return static_cast<std::int64_t>(n);
}

}  // namespace fernquill::platform
