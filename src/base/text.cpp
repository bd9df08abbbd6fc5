// Text helpers.
#include "base/text.h"

#include <algorithm>

#include "platform/unicode.h"

namespace kestrel {
namespace {

inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// First position of needle in haystack, comparing ASCII letters without case.
size_t find_icase(std::string_view haystack, std::string_view needle, size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const auto eq = [](char a, char b) { return lower_ascii(a) == lower_ascii(b); };
  const auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())),
                              haystack.end(), needle.begin(), needle.end(), eq);
  return it == haystack.end() ? std::string_view::npos : static_cast<size_t>(it - haystack.begin());
}

}  // namespace

std::string to_lower(std::string text) {
  for (char& c : text) c = lower_ascii(c);
  return text;
}

std::wstring utf8_to_wide(const std::string& text) { return platform::utf8_to_wide(text); }
std::string wide_to_utf8(const std::wstring& text) { return platform::wide_to_utf8(text); }

bool contains_icase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  return find_icase(haystack, needle, 0) != std::string_view::npos;
}

std::int32_t count_icase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  std::int32_t count = 0;
  size_t pos = 0;
  while ((pos = find_icase(haystack, needle, pos)) != std::string_view::npos) {
    ++count;
    pos += needle.size();
  }
  return count;
}

std::filesystem::path path_from_wide(const std::wstring& text) {
  return platform::utf8_to_path(platform::wide_to_utf8(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

}  // namespace kestrel
