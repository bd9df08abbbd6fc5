// Reading the panel's request bodies and stored JSON text.
//
// Bodies are read by substring search, not parsed: a member is found by its
// quoted name wherever it first occurs, and its value is taken as raw text.
// The checkers in the field write their bodies for exactly these rules, so
// they are kept as they are. The JSON arrays the panel stores and later
// inserts unchanged into its answers are checked with a real parser.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"  // json_member_value, the scalar members of a body
#include "panel/report_summary.h"

namespace kestrel {

// A member's array text, brackets included; "[]" when the member is missing,
// is not an array, or its array never closes.
std::string json_array_field(std::string_view body, std::string_view name);

// A member's array as a report must carry it: missing (the quoted name
// occurs nowhere), malformed (its value is no array, or the array never
// closes) or the array text, brackets included.
struct JsonArrayMember {
  enum class Found { missing, malformed, array };
  Found found = Found::missing;
  std::string text;          // when found is array
  bool well_formed = false;  // the text is well-formed JSON (is_json_array holds)
  int objects = 0;           // when well-formed: the objects at its top level
  FindingCounts levels{};    // when well-formed: its elements as count_finding_levels counts them
};
JsonArrayMember json_array_member(std::string_view body, std::string_view name);

// text with every byte below 0x20 inside a JSON string written as \u00XX;
// bytes outside strings and text without such bytes are left as they are.
std::string escape_control_bytes(std::string_view text);
// Whether text holds a byte below 0x20: whether escape_control_bytes may
// change it.
bool has_control_byte(std::string_view text);

// The number of objects at the top level of an array text.
int count_json_objects(std::string_view text);

// ASCII a-z upper-cased; every other byte, white space included, kept.
std::string normalize_key(std::string_view text);

// "%XY" becomes the byte 0xXY (a non-hex digit counts as 0), "+" a space.
std::string url_decode(std::string_view text);

// text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string repair_utf8(std::string_view text);

// True when text is exactly one well-formed JSON array (white space around
// it allowed, strings of well-formed UTF-8); objects, when given, receives
// the number of objects at its top level.
bool is_json_array(std::string_view text, int* objects = nullptr);

// Stored array text as it may be inserted into an answer: repaired UTF-8,
// and "[]" for text that is not an array (rows written by earlier versions,
// which stored whatever arrived).
std::string stored_json_array(const std::string& text);

}  // namespace kestrel
