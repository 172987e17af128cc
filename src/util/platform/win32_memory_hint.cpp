#include "util/platform/memory_hint.h"

namespace fernquill {

// Windows gives large pages only to processes holding the lock-pages privilege, and only
// through VirtualAlloc with MEM_LARGE_PAGES: a block already allocated takes no advice.
void AdviseLargePages(void*, std::size_t) {}

}  // namespace fernquill
