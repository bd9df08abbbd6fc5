// getrandom(2): the kernel's generator, blocking only before it is first seeded.
#include "platform/random.h"

#include <cerrno>

#include <sys/random.h>

namespace kestrel::platform {

bool secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kestrel::platform
