#include <malloc.h>

#include <new>

#include "volume/platform/platform.h"

namespace fernquill::platform {

// The C runtime here has no aligned_alloc; _aligned_malloc's blocks go back through
// _aligned_free, so every block takes that way.
void* AllocatePoolBlock(std::size_t bytes) {
  constexpr std::size_t kLarge = std::size_t{2} << 20;
  const std::size_t align = bytes < kLarge / 4 ? 16 : 4096;
  void* p = _aligned_malloc(bytes == 0 ? 1 : bytes, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreePoolBlock(void* p) noexcept { _aligned_free(p); }

}  // namespace fernquill::platform
