// SHA-256 with CryptoAPI: a verify-only context of the AES provider type.
#include "platform/sha256.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include "platform/files.h"

namespace kestrel::platform {
namespace {

class Provider {
 public:
  Provider() {
    if (!CryptAcquireContextW(&h_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) h_ = 0;
  }
  ~Provider() {
    if (h_ != 0) CryptReleaseContext(h_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  HCRYPTPROV get() const { return h_; }

 private:
  HCRYPTPROV h_ = 0;
};

class Hash {
 public:
  explicit Hash(HCRYPTPROV provider) {
    if (provider == 0 || !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &h_)) h_ = 0;
  }
  ~Hash() {
    if (h_ != 0) CryptDestroyHash(h_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  HCRYPTHASH get() const { return h_; }

 private:
  HCRYPTHASH h_ = 0;
};

}  // namespace

std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path) {
  const Provider provider;
  const Hash hash(provider.get());
  if (hash.get() == 0) return std::nullopt;
  const std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
  if (!file) return std::nullopt;
  std::vector<BYTE> chunk(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n == 0) break;
    if (!CryptHashData(hash.get(), chunk.data(), static_cast<DWORD>(n), 0)) return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  Sha256Digest digest{};
  DWORD length = static_cast<DWORD>(digest.size());
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &length, 0) || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace kestrel::platform
