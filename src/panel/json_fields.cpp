// Reading the panel's request bodies and stored JSON text.
#include "panel/json_fields.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "panel/report_summary.h"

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
  const size_t at = find_text(body, quoted);
  return at == std::string_view::npos ? at : at + quoted.size();
}

// The first quote or backslash at or after i, or the end. Most of a report
// is text inside strings, so this loop is where the time goes.
size_t next_quote_or_backslash(std::string_view text, size_t i) {
  const char* p = text.data();
  const size_t n = text.size();
  while (i < n && p[i] != '"' && p[i] != '\\') ++i;
  return i;
}

// Hands every character of `text` from `from` on that lies outside a JSON
// string (quotes included, escapes skipped) to `stop`; the position of the
// first for which it returns true, or npos.
template <class Stop>
size_t find_outside_strings(std::string_view text, size_t from, Stop stop) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Skip the string: escaped characters, then its closing quote.
      for (i = next_quote_or_backslash(text, i + 1); i < text.size() && text[i] == '\\';) {
        i = next_quote_or_backslash(text, i + 2);
      }
      if (i >= text.size()) break;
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

namespace {

// JSON's own white space (not isspace: no vertical tab or form feed).
size_t skip_json_space(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Four hex digits at t[i]; -1 when they are not there.
long hex4(std::string_view t, size_t i) {
  if (i + 4 > t.size()) return -1;
  long v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = t[k];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return -1;
    v = v * 16 + hex_digit_value(c);
  }
  return v;
}

// Bytes that a string may hold as they are and that end no run: printable
// ASCII but the quote and the backslash.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

// The first byte at or after i that is not plain (see PlainBytes), or a
// position within the last fifteen bytes, from where the caller goes on a
// byte at a time. Runs of plain ASCII (member names, file names, texts in
// Latin letters) are taken here sixteen bytes to a step; a run that ends
// sooner costs one step.
size_t skip_plain_ascii(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, those from 0x80 on are negative: one
    // comparison finds them with the control bytes.
    const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#else
  (void)p;
  (void)n;
#endif
  return i;
}

// A string starting at the quote t[i]: escapes as JSON has them (a \u
// escape of half a surrogate pair must be followed by the other half),
// no raw control bytes, well-formed UTF-8. `at` ends after the closing
// quote. The loop keeps its position in a local: through the reference,
// every step would store it, as a byte read could alias it.
bool scan_string(std::string_view t, size_t& at) {
  size_t i = at + 1;
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  while (i < t.size()) {
    // Plain printable ASCII and two-byte sequences (the Cyrillic of most
    // findings): the bulk of every string, in one tight loop.
    for (const size_t n = t.size(); i < n;) {
      if (kPlain.plain[p[i]]) {
        i = skip_plain_ascii(p, i + 1, n);
      } else if (p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= t.size()) return false;
    const auto c = p[i];
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i >= t.size()) return false;
      const char e = t[i];
      if (e == 'u') {
        const long unit = hex4(t, i + 1);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        i += 5;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] != 'u') return false;
          const long low = hex4(t, i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
        }
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++i;
      } else {
        return false;
      }
      continue;
    }
    if (c < 0x20) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(t, i);
    if (len == 0) return false;
    i += len;
  }
  return false;
}

bool is_digit(std::string_view t, size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; }

// A number starting at t[i], in JSON's grammar, whose value is finite as a
// double (1e400 is not).
bool scan_number(std::string_view t, size_t& i) {
  const size_t start = i;
  bool exponent = false;
  if (t[i] == '-') ++i;
  if (!is_digit(t, i)) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (is_digit(t, i)) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!is_digit(t, i)) return false;
    while (is_digit(t, i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!is_digit(t, i)) return false;
    while (is_digit(t, i)) ++i;
  }
  // Only an exponent or some 300 digits can leave the range of a double.
  if (exponent || i - start >= 300) {
    const std::string token(t.substr(start, i - start));
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }
  return true;
}

bool scan_literal(std::string_view t, size_t& i, std::string_view word) {
  if (t.substr(i, word.size()) != word) return false;
  i += word.size();
  return true;
}

}  // namespace

namespace {

// The end of the well-formed JSON array that starts at text[i] (just past
// its closing bracket), or npos. One pass with a stack of the open brackets
// instead of recursion, so deep nesting costs no stack; reports of hundreds
// of kilobytes are checked on every submission. levels, when given,
// receives the elements counted by their "level" members, as
// count_finding_levels counts them, in the same pass.
size_t scan_json_array(std::string_view text, size_t i, int* objects, FindingCounts* levels = nullptr) {
  constexpr size_t kFail = std::string_view::npos;
  if (objects != nullptr) *objects = 0;
  if (levels != nullptr) *levels = {};
  enum class Want { value, value_or_end, member_or_end, member, after_value };
  if (i >= text.size() || text[i] != '[') return kFail;
  std::string open;  // '[' and '{' of the containers not yet closed
  // Within an element that is an object (open is "[{"): whether the member
  // being read is "level", and the text of its last string value.
  bool level_next = false;
  std::string_view level;
  const auto in_element = [&open] { return open.size() == 2 && open[1] == '{'; };
  const auto close = [&] {
    if (levels != nullptr && in_element()) add_finding_level(*levels, level);
    open.pop_back();
  };
  Want want = Want::value;
  for (;;) {
    if (want == Want::after_value && open.empty()) return i;
    i = skip_json_space(text, i);
    if (want == Want::after_value) {
      if (i >= text.size()) return kFail;
      const char c = text[i++];
      if (c == ',') {
        want = open.back() == '[' ? Want::value : Want::member;
      } else if ((c == ']' && open.back() == '[') || (c == '}' && open.back() == '{')) {
        close();
      } else {
        return kFail;
      }
      continue;
    }
    if (i >= text.size()) return kFail;
    const char c = text[i];
    if (want == Want::member_or_end || want == Want::member) {
      if (c == '}' && want == Want::member_or_end) {
        ++i;
        close();
        want = Want::after_value;
        continue;
      }
      const size_t name = i;
      if (c != '"' || !scan_string(text, i)) return kFail;
      if (levels != nullptr && in_element()) level_next = text.substr(name + 1, i - name - 2) == "level";
      i = skip_json_space(text, i);
      if (i >= text.size() || text[i] != ':') return kFail;
      ++i;
      want = Want::value;
      continue;
    }
    if (c == ']' && want == Want::value_or_end) {
      ++i;
      open.pop_back();
      want = Want::after_value;
      continue;
    }
    // A value: an element of the outer array, which is no object unless it
    // opens one, or a member of one of its objects.
    if (levels != nullptr && open.size() == 1) {
      if (c == '{') {
        level = {};
      } else {
        add_finding_level(*levels, {});
      }
    }
    const bool level_value = level_next && in_element();
    level_next = false;
    if (c == '[' || c == '{') {
      ++i;
      if (c == '{' && open.size() == 1 && objects != nullptr) ++*objects;
      open += c;
      want = c == '[' ? Want::value_or_end : Want::member_or_end;
      continue;
    }
    bool ok = false;
    if (c == '"') {
      const size_t start = i;
      ok = scan_string(text, i);
      if (ok && level_value) level = text.substr(start + 1, i - start - 2);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      ok = scan_number(text, i);
    } else if (c == 't') {
      ok = scan_literal(text, i, "true");
    } else if (c == 'f') {
      ok = scan_literal(text, i, "false");
    } else if (c == 'n') {
      ok = scan_literal(text, i, "null");
    }
    if (!ok) return kFail;
    want = Want::after_value;
  }
}

}  // namespace

JsonArrayMember json_array_member(std::string_view body, std::string_view name) {
  JsonArrayMember out;
  const size_t after = after_quoted_name(body, name);
  if (after == std::string_view::npos) return out;
  out.found = JsonArrayMember::Found::malformed;
  size_t pos = body.find(':', after);
  if (pos == std::string_view::npos) return out;
  ++pos;
  while (pos < body.size() && is_space(body[pos])) ++pos;
  if (pos >= body.size() || body[pos] != '[') return out;
  const size_t strict_end = scan_json_array(body, pos, &out.objects, &out.levels);
  if (strict_end != std::string_view::npos) {
    out.found = JsonArrayMember::Found::array;
    out.well_formed = true;
    out.text = std::string(body.substr(pos, strict_end - pos));
    return out;
  }
  int depth = 0;
  const size_t end = find_outside_strings(body, pos, [&](char c) {
    if (c == '[') ++depth;
    return c == ']' && --depth == 0;
  });
  if (end == std::string_view::npos) return out;
  out.found = JsonArrayMember::Found::array;
  out.text = std::string(body.substr(pos, end - pos + 1));
  return out;
}

std::string json_array_field(std::string_view body, std::string_view name) {
  JsonArrayMember member = json_array_member(body, name);
  return member.found == JsonArrayMember::Found::array ? std::move(member.text) : "[]";
}

// Checked a block at a time so that the compiler can compare many bytes at
// once.
bool has_control_byte(std::string_view text) {
  constexpr size_t kBlock = 64;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    unsigned found = 0;
    for (size_t k = 0; k < kBlock; ++k) found |= p[i + k] < 0x20 ? 1u : 0u;
    if (found != 0) return true;
  }
  for (; i < text.size(); ++i) {
    if (p[i] < 0x20) return true;
  }
  return false;
}

std::string escape_control_bytes(std::string_view text) {
  if (!has_control_byte(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool in_string = false;
  size_t copied = 0;  // text before this is in out already
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '\\') {
      ++i;
      if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20) continue;
      // A backslash before a raw control byte: the byte is escaped and the
      // backslash, which escapes nothing then, with it.
      --i;
      out.append(text.substr(copied, i - copied));
      out += "\\\\";
      copied = i + 1;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c < 0x20) {
      out.append(text.substr(copied, i - copied));
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      copied = i + 1;
    }
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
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

bool is_json_array(std::string_view text, int* objects) {
  const size_t end = scan_json_array(text, skip_json_space(text, 0), objects);
  return end != std::string_view::npos && skip_json_space(text, end) == text.size();
}

std::string stored_json_array(const std::string& text) {
  if (is_json_array(text)) return text;
  std::string repaired = repair_utf8(text);
  if (!is_json_array(repaired)) return "[]";
  return repaired;
}

}  // namespace kestrel
