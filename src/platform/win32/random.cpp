// BCryptGenRandom with the system's preferred generator.
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace kestrel::platform {

bool secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // BCryptGenRandom takes a ULONG length, so the request is split into 256 MiB pieces. For
    // example, 600 MiB becomes 256, 256 and 88.
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    // A failing piece returns false, with the earlier pieces already filled.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace kestrel::platform
