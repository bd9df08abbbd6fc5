// SHA-256 with OpenSSL's EVP interface.
#include "platform/sha256.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "platform/files.h"

namespace kestrel::platform {

std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path) {
  // The context is freed by EVP_MD_CTX_free on every return below, including the early failures.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  const std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
  if (!file) return std::nullopt;
  // One 1 MiB buffer on the heap is reused for every read, so the memory used stays the same
  // whatever the file size.
  std::vector<unsigned char> chunk(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // fread returns 0 both at end of file and on a read error, so the ferror check after the loop
    // tells the two apart.
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), n) != 1) return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check guards against a digest shorter than the 32-byte array.
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> sha256_of_bytes(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The one-shot call creates, fills and frees its own context, so nothing needs cleaning up here.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace kestrel::platform
