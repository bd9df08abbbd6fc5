// The panel's HTTP, without sockets.
#include "panel/http.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace kestrel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

long long content_length_of(std::string_view block) {
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    if (starts_with_icase(line, "Content-Length:")) {
      std::string_view v = line.substr(15);
      // atoi: white space, an optional sign, digits.
      size_t i = 0;
      while (i < v.size() && (is_blank(v[i]) || v[i] == '\n' || v[i] == '\r' || v[i] == '\v' || v[i] == '\f')) ++i;
      bool negative = false;
      if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
      long long value = 0;
      constexpr long long kMax = std::numeric_limits<long long>::max() / 10 - 10;
      for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        if (value < kMax) value = value * 10 + (v[i] - '0');
      }
      return negative ? -value : value;
    }
    if (end == block.size()) break;
    start = end + 2;
  }
  return 0;
}

void RequestFramer::append(const char* bytes, std::size_t size) {
  data_.append(bytes, size);
  update();
}

void RequestFramer::update() {
  if (complete_) return;
  if (!have_header_end_) {
    const size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    const size_t at = data_.size() >= 4 ? data_.find("\r\n\r\n", from) : std::string::npos;
    scanned_ = data_.size();
    if (at == std::string::npos) {
      complete_ = data_.size() > kHeaderLimit;
      return;
    }
    have_header_end_ = true;
    const long long announced = content_length_of(std::string_view(data_).substr(0, at));
    total_ = static_cast<long long>(at) + 4 + announced;
  }
  complete_ = total_ > static_cast<long long>(kRequestLimit) || static_cast<long long>(data_.size()) >= total_;
}

HttpRequest parse_http_request(std::string_view raw) {
  HttpRequest r;
  const size_t line_end = raw.find("\r\n");
  const std::string_view line = raw.substr(0, line_end);
  r.is_get = line.substr(0, 4) == "GET ";
  r.is_post = line.substr(0, 5) == "POST ";
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  r.path = second == std::string_view::npos ? "/" : std::string(line.substr(first + 1, second - first - 1));
  const size_t blank = raw.find("\r\n\r\n");
  if (blank != std::string_view::npos) r.body = std::string(raw.substr(blank + 4));
  if (line_end != std::string_view::npos) {
    const size_t headers_end = blank == std::string_view::npos ? raw.size() : blank;
    if (headers_end > line_end + 2) r.headers = std::string(raw.substr(line_end + 2, headers_end - line_end - 2));
  }
  return r;
}

std::string http_response(int status, std::string_view content_type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 160);
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += " OK\r\nContent-Type: ";
  out.append(content_type);
  out += "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

std::string bearer_token(std::string_view headers) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(start, end - start);
    start = end + 2;
    if (!starts_with_icase(line, "Authorization:")) continue;
    line.remove_prefix(14);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (!starts_with_icase(line, "Bearer") || line.size() < 7 || !is_blank(line[6])) return "";
    line.remove_prefix(7);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    return std::string(line);
  }
  return "";
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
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
  if (rest.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(start, end - start);
    const bool only_dots_and_spaces = !segment.empty() && segment.find_first_not_of(". ") == std::string_view::npos;
    if (only_dots_and_spaces && std::count(segment.begin(), segment.end(), '.') >= 2) return false;
    if (end == rest.size()) break;
    start = end + 1;
  }
  return true;
}

std::string static_content_type(std::string_view path) {
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "application/javascript; charset=utf-8";
  return "text/plain; charset=utf-8";
}

}  // namespace kestrel
