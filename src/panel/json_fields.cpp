// Reading the panel's request bodies and stored JSON text.
#include "panel/json_fields.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kestrel {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Position just after the first quoted occurrence of name, or npos.
size_t after_quoted_name(std::string_view body, std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  quoted.append(name);
  quoted += '"';
  const size_t at = body.find(quoted);
  return at == std::string_view::npos ? at : at + quoted.size();
}

// Hands every character of `text` from `from` on that lies outside a JSON
// string (quotes included, escapes skipped) to `stop`; the position of the
// first for which it returns true, or npos.
template <class Stop>
size_t find_outside_strings(std::string_view text, size_t from, Stop stop) {
  bool in_string = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (stop(c)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

}  // namespace

std::string json_array_field(std::string_view body, std::string_view name) {
  const size_t after = after_quoted_name(body, name);
  if (after == std::string_view::npos) return "[]";
  size_t pos = body.find(':', after);
  if (pos == std::string_view::npos) return "[]";
  ++pos;
  while (pos < body.size() && is_space(body[pos])) ++pos;
  if (pos >= body.size() || body[pos] != '[') return "[]";
  int depth = 0;
  const size_t end = find_outside_strings(body, pos, [&](char c) {
    if (c == '[') ++depth;
    return c == ']' && --depth == 0;
  });
  return end == std::string_view::npos ? "[]" : std::string(body.substr(pos, end - pos + 1));
}

int count_json_objects(std::string_view text) {
  if (text.size() < 2) return 0;
  int count = 0;
  int depth = 0;
  find_outside_strings(text, 0, [&](char c) {
    if (c == '{') {
      if (depth == 0) ++count;
      ++depth;
    } else if (c == '}') {
      --depth;
    }
    return false;
  });
  return count;
}

std::string normalize_key(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      out += static_cast<char>((hex_digit_value(text[i + 1]) << 4) | hex_digit_value(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // start of the well-formed bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(text, i);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(text.substr(run, i - run));
    out += "\xEF\xBF\xBD";
    run = ++i;
  }
  out.append(text.substr(run));
  return out;
}

bool is_json_array(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  if (first >= text.size() || text[first] != '[') return false;
  // The acceptor walks the text without building a document and without
  // recursion, so deep nesting costs no stack.
  return nlohmann::json::accept(text.begin(), text.end());
}

std::string stored_json_array(const std::string& text) {
  std::string repaired = repair_utf8(text);
  if (!is_json_array(repaired)) return "[]";
  return repaired;
}

}  // namespace kestrel
