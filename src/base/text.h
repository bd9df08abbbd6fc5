// Text helpers shared by the whole program: ASCII case folding, UTF-8 <->
// wide conversion, case-insensitive search, paths as text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel {

// Lowers ASCII A-Z only; every other byte (UTF-8 sequences included) stays.
std::string to_lower(std::string text);

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);

// Case-insensitive (ASCII) substring search; an empty needle never matches.
bool contains_icase(std::string_view haystack, std::string_view needle);
// Non-overlapping case-insensitive occurrences; 0 for an empty needle.
std::int32_t count_icase(std::string_view haystack, std::string_view needle);

// Wide text (a command-line argument, a window's text) as a path, and a
// path as UTF-8, without the throwing conversions of std::filesystem.
std::filesystem::path path_from_wide(const std::wstring& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kestrel
