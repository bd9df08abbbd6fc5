// Index files of the recycle bin, assembled byte by byte for the tests.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::test {

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// UTF-16LE of ASCII-or-BMP text given as UTF-16 code units.
inline std::string utf16le(const std::u16string& text) {
  std::string out;
  for (const char16_t u : text) put_le(out, u, 2);
  return out;
}

inline std::string recycle_header(std::uint64_t version, std::uint64_t size, std::uint64_t filetime) {
  std::string out;
  put_le(out, version, 8);
  put_le(out, size, 8);
  put_le(out, filetime, 8);
  return out;
}

// Windows Vista to 8: the path in a fixed field of 260 characters.
inline std::string recycle_index_v1(const std::u16string& path, std::uint64_t size, std::uint64_t filetime) {
  std::string out = recycle_header(1, size, filetime) + utf16le(path);
  out.resize(24 + 520, '\0');
  return out;
}

// Windows 10 and 11: the length in characters (the NUL included), then the
// path and its NUL.
inline std::string recycle_index_v2(const std::u16string& path, std::uint64_t size, std::uint64_t filetime) {
  std::string out = recycle_header(2, size, filetime);
  put_le(out, path.size() + 1, 4);
  return out + utf16le(path) + std::string(2, '\0');
}

}  // namespace kestrel::test
