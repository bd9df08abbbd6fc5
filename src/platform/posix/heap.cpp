// glibc's heap: fixed thresholds for mapping blocks of their own and for
// giving free memory back.
#include "platform/heap.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrel::platform {

void keep_freed_blocks_for_reuse() {
#if defined(__GLIBC__)
  // By default glibc maps a block of its own for anything past 128 KiB and
  // gives the free top of an arena back past 128 KiB (both thresholds then
  // move with the largest mapped block freed). Under the panel's load that
  // gave back and faulted in again a few pages for every report (measured:
  // four page faults per submission; a third of one with these values, at
  // the same resident size). Blocks of a mebibyte or more (only outsized
  // requests) are still mapped and unmapped on their own, and an arena
  // keeps at most 4 MiB free at its top; fixed values also keep one
  // outsized request from raising the thresholds for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

}  // namespace kestrel::platform
