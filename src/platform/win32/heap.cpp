// The Windows heap keeps freed blocks below a mebibyte for reuse by itself
// (only blocks near a mebibyte and past it get address space of their own).
#include "platform/heap.h"

namespace kestrel::platform {

void keep_freed_blocks_for_reuse() {}

}  // namespace kestrel::platform
