// UTF-8 <-> UTF-16 with the system's converters.
#include "platform/unicode.h"

#include <windows.h>

namespace kestrel::platform {

std::wstring utf8_to_wide(const std::string& text) {
  if (text.empty()) return {};
  // A length of -1 converts through the terminating null, so needed counts it: "abc" needs 4.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), needed);
  // Drops the converted terminator. Input with an embedded null ends at that null, because c_str
  // is read up to its first null.
  if (!out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // A conversion the system rejects gives an empty string, the same result as empty input.
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), needed, nullptr, nullptr);
  if (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// The native Windows path is already UTF-16, so a single conversion is enough.
std::string path_to_utf8(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }

std::filesystem::path utf8_to_path(const std::string& text) { return std::filesystem::path(utf8_to_wide(text)); }

}  // namespace kestrel::platform
