#include "util/platform/memory_hint.h"

#include <cstdint>

#include <sys/mman.h>

namespace fernquill {

void AdviseLargePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // Only the whole 2 MiB pages inside the block: advice on a range also covers what shares its
  // pages, which here may be other allocations.
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  std::uintptr_t b = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t e = b + bytes;
  b = (b + kLarge - 1) & ~(kLarge - 1);
  e &= ~(kLarge - 1);
  if (e > b) (void)::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace fernquill
