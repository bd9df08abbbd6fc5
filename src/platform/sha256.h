// SHA-256 of a file's contents or of bytes in memory: CryptoAPI on
// Windows, OpenSSL on Linux.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrel::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streams the file through the hash in chunks of 1 MiB. None when the
// cryptography is unavailable, the file cannot be opened, or a read fails.
std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path);

// None when the cryptography is unavailable.
std::optional<Sha256Digest> sha256_of_bytes(std::string_view bytes);

}  // namespace kestrel::platform
