// JSON text written and read without a parser: string escaping, and the
// forgiving member scans the program's own files and the panel's bodies are
// read with.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

// Escapes a UTF-8 string for use inside a JSON string literal: backslash,
// quote, and every byte below 0x20 (\n, \r, \t, \b, \f, else \u00XX).
std::string json_escape(const std::string& text);

// Reading one member out of JSON text by substring search. A member is found
// by its quoted name; no escape is decoded, so a string value ends at the
// first quote after the one that opens it. Each file format keeps the rule it
// was written for:
//
// The text between the first two quotes after the member's colon, wherever
// they are (settings.json, the hash list, the panel's error bodies). The
// search for the member starts at `from`; "" when any part is missing.
std::string json_quoted_after_member(std::string_view text, std::string_view name, std::size_t from = 0);

// The first member's value: white space after the colon skipped, then a
// string's text, or a bare value up to the next "," or "}" (the panel's
// request bodies); "" when the member is missing.
std::string json_member_value(std::string_view text, std::string_view name);

// Every occurrence of the member whose value, after white space, is a
// string, in text order (launcher account files, which repeat members);
// `take` returns false to stop.
void for_each_json_string_member(std::string_view text, std::string_view name,
                                 const std::function<bool(std::string_view value)>& take);

}  // namespace kestrel
