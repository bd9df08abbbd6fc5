// SHA-256 with CryptoAPI: a verify-only context of the AES provider type.
#include "platform/sha256.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include "platform/files.h"
#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path) {
  // Locals are destroyed in reverse order. The file closes first, then the hash is destroyed, and
  // only then is the provider it came from released.
  CryptProviderHandle provider;
  // CRYPT_VERIFYCONTEXT asks for no key container, which hashing does not need.
  if (!CryptAcquireContextW(provider.receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return std::nullopt;
  CryptHashHandle hash;
  if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.receive())) return std::nullopt;
  const std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
  if (!file) return std::nullopt;
  // The file is hashed in 1 MiB pieces, so memory use stays fixed whatever the file size.
  std::vector<BYTE> chunk(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // fread returns zero both at end of file and on a read error. The ferror check below tells
    // them apart, so a failed read gives nullopt rather than the digest of a prefix.
    if (n == 0) break;
    if (!CryptHashData(hash.get(), chunk.data(), static_cast<DWORD>(n), 0)) return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  Sha256Digest digest{};
  DWORD length = static_cast<DWORD>(digest.size());
  // A digest whose reported length differs from the size of Sha256Digest is refused.
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &length, 0) || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<Sha256Digest> sha256_of_bytes(std::string_view bytes) {
  CryptProviderHandle provider;
  if (!CryptAcquireContextW(provider.receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return std::nullopt;
  CryptHashHandle hash;
  if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.receive())) return std::nullopt;
  // CryptHashData takes a DWORD length, so the input is fed in pieces of at most 1 GiB. Empty
  // input skips the loop and yields the digest of no bytes.
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(bytes.data() + done), n, 0)) return std::nullopt;
    done += n;
  }
  Sha256Digest digest{};
  DWORD length = static_cast<DWORD>(digest.size());
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &length, 0) || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace kestrel::platform
