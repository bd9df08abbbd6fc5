// Text helpers shared by the whole program: ASCII case folding, UTF-8 <->
// wide conversion, case-insensitive search, paths as text, hex digits.
//
// Prefix and suffix tests with case use std::string_view's starts_with and
// ends_with; starts_with_icase and ends_with_icase are the ones without.
#pragma once

#include <cstddef>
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

// What text.find(needle, from) gives, found by stopping only where the
// needle's least common byte occurs (by the frequencies of English and of
// JSON's punctuation): in a report's JSON a plain search stops at every
// quote, and a quoted member name starts with one.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from = 0);

// The first |prefix| or the last |suffix| bytes of `text` equal the given
// text, ASCII letters compared without case; false when `text` is shorter.
bool starts_with_icase(std::string_view text, std::string_view prefix);
bool ends_with_icase(std::string_view text, std::string_view suffix);

// The part of a path after its last "/" or "\"; the whole text when it has
// neither (so a path ending in a separator gives the empty name).
std::string_view final_component(std::string_view path);

// Two lower-case hex digits per byte.
std::string hex_text(const unsigned char* bytes, std::size_t size);
// The value of one hex digit (either case); 0 for any other character.
int hex_digit_value(char c);

// Wide text (a command-line argument, a window's text) as a path, and a
// path as UTF-8, without the throwing conversions of std::filesystem.
std::filesystem::path path_from_wide(const std::wstring& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kestrel
