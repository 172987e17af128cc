#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "volume/platform/platform.h"

namespace fernquill::platform {

void* AllocatePoolBlock(std::size_t bytes) {
  // Below half a huge page a block takes the usual way; above, rounding it up to whole huge
  // pages costs address space only until it is written.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  void* p = nullptr;
  if (bytes < kHuge / 4) {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  } else {
    if (bytes > std::size_t(-1) - kHuge) throw std::bad_alloc();
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    p = std::aligned_alloc(kHuge, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreePoolBlock(void* p) noexcept { std::free(p); }

}  // namespace fernquill::platform
