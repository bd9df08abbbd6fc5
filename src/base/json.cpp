// JSON escaping and member scans.
#include "base/json.h"

#include <cctype>

#include "base/text.h"

namespace kestrel {
namespace {

// Casts to unsigned char first, because std::isspace on a negative char value (any UTF-8 byte
// above 0x7F) is undefined.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out.append(name);
  out += '"';
  return out;
}

}  // namespace

std::string json_escape(const std::string& text) {
  std::string out;
  // A few bytes of slack over the input cover the escapes most text needs without regrowing.
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex_text(&u, 1);
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string json_quoted_after_member(std::string_view text, std::string_view name, std::size_t from) {
  // No structure is tracked: the quoted name matches wherever it occurs, even as a value or inside
  // another string.
  const std::size_t member = text.find(quoted(name), from);
  if (member == std::string_view::npos) return {};
  const std::size_t colon = text.find(':', member);
  if (colon == std::string_view::npos) return {};
  const std::size_t open = text.find('"', colon);
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string json_member_value(std::string_view text, std::string_view name) {
  // find_text returns the same position as text.find but scans by the needle's rarest byte, which
  // matters in long report bodies.
  const std::size_t member = find_text(text, quoted(name));
  if (member == std::string_view::npos) return {};
  std::size_t pos = text.find(':', member);
  if (pos == std::string_view::npos) return {};
  // Steps past the colon itself before skipping white space.
  ++pos;
  while (pos < text.size() && is_space(text[pos])) ++pos;
  if (pos >= text.size()) return {};
  if (text[pos] == '"') {
    const std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(pos + 1, close - pos - 1));
  }
  // A bare value runs to the next ',' or '}' and keeps trailing white space: for {"n": 42 } the
  // result is "42 ".
  std::size_t end = pos;
  while (end < text.size() && text[end] != ',' && text[end] != '}') ++end;
  return std::string(text.substr(pos, end - pos));
}

void for_each_json_string_member(std::string_view text, std::string_view name,
                                 const std::function<bool(std::string_view value)>& take) {
  const std::string needle = quoted(name);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = find_text(text, needle, pos);
    if (found == std::string_view::npos) return;
    // The colon is searched after the whole needle, so the name's own bytes are not rescanned.
    const std::size_t colon = text.find(':', found + needle.size());
    if (colon == std::string_view::npos) return;
    std::size_t i = colon + 1;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return;
      // take gets a view into text, valid only as long as text is.
      if (!take(text.substr(i + 1, close - i - 1))) return;
      // Resuming past the closing quote means a string value equal to the name, as in
      // "name":"name", is not counted as a second member.
      pos = close + 1;
    } else {
      // A non-string value is skipped by resuming just after its colon, so a later occurrence of
      // the name is still found.
      pos = colon + 1;
    }
  }
}

}  // namespace kestrel
