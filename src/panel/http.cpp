// The panel's HTTP, without sockets.
#include "panel/http.h"

#include <algorithm>

#include "base/text.h"

namespace kestrel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Only the first Authorization line counts: if its scheme is not Bearer, "" is returned without
// looking at later lines.
std::string bearer_token(std::string_view headers) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(start, end - start);
    // On the last line, end equals the size, so start passes it and the loop ends.
    start = end + 2;
    if (!starts_with_icase(line, "Authorization:")) continue;
    line.remove_prefix(14);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    // "Bearer" is six characters, so a blank is required at index 6: "Bearerabc" and a bare
    // "Bearer" give "".
    if (!starts_with_icase(line, "Bearer") || line.size() < 7 || !is_blank(line[6])) return "";
    line.remove_prefix(7);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    return std::string(line);
  }
  return "";
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
  // A length mismatch alone fails the compare; the shorter side is padded with zeros.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

bool static_path_allowed(std::string_view rest) {
  if (!rest.empty() && rest.front() == '/') return false;
  // The explicit length 3 keeps the NUL in the set.
  if (rest.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(start, end - start);
    const bool only_dots_and_spaces = !segment.empty() && segment.find_first_not_of(". ") == std::string_view::npos;
    // Two or more dots make a climb: "..", ". ." and "..." are refused, while "." and ".a" pass.
    if (only_dots_and_spaces && std::count(segment.begin(), segment.end(), '.') >= 2) return false;
    if (end == rest.size()) break;
    start = end + 1;
  }
  return true;
}

std::string static_content_type(std::string_view path) {
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "application/javascript; charset=utf-8";
  // Any other ending is served as plain text.
  return "text/plain; charset=utf-8";
}

}  // namespace kestrel
