// Text helpers shared by the whole program: ASCII case folding, UTF-8 <->
// wide conversion, JSON string escaping, case-insensitive search, the
// profile folder.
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

// Escapes a UTF-8 string for use inside a JSON string literal: backslash,
// quote, and every byte below 0x20 (\n, \r, \t, \b, \f, else \u00XX).
std::string json_escape(const std::string& text);

// Case-insensitive (ASCII) substring search; an empty needle never matches.
bool contains_icase(std::string_view haystack, std::string_view needle);
// Non-overlapping case-insensitive occurrences; 0 for an empty needle.
std::int32_t count_icase(std::string_view haystack, std::string_view needle);

// The user's profile folder.
std::wstring get_user_home();
// The same as a path. Build paths from this, never from the wide string:
// on Linux std::filesystem cannot convert non-ASCII wide text.
std::filesystem::path get_user_home_path();

// Wide text (a command-line argument, a window's text) as a path, and a
// path as UTF-8, without the throwing conversions of std::filesystem.
std::filesystem::path path_from_wide(const std::wstring& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kestrel
