// Random bytes from the operating system's cryptographic generator, for
// secrets: access keys and the moderator's sign-in token.
#pragma once

#include <cstddef>

namespace kestrel::platform {

// Fills size bytes at out; false (and the bytes unusable) when the system's
// generator cannot be reached.
bool secure_random_bytes(void* out, std::size_t size);

}  // namespace kestrel::platform
