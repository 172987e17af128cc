// Hints to the system about memory the program is about to fill; posix_ and win32_ sides.
#pragma once

#include <cstddef>

namespace fernquill {

// Asks that the untouched block [p, p + bytes) be backed by large pages where the system offers
// them on request (Linux: transparent huge pages in "madvise" mode), so that filling a block of
// many MiB takes a few page faults rather than thousands. Does nothing elsewhere, for blocks
// smaller than one large page, or when the system declines.
void AdviseLargePages(void* p, std::size_t bytes);

}  // namespace fernquill
