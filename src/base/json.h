// JSON text written and read without a parser: string escaping, and the
// forgiving member scans the program's own files and the panel's bodies are
// read with.
#pragma once

#include <string>

namespace kestrel {

// Escapes a UTF-8 string for use inside a JSON string literal: backslash,
// quote, and every byte below 0x20 (\n, \r, \t, \b, \f, else \u00XX).
std::string json_escape(const std::string& text);

}  // namespace kestrel
