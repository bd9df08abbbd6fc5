// The panel's HTTP, without sockets: framing a request as it arrives,
// parsing the parts every route uses, building a response, the moderator's
// credential and the rules for file names under /static/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr std::size_t kReceiveChunk = 16384;
inline constexpr std::size_t kInitialRequestCapacity = 65536;
// Reading stops when this much has arrived without a header end...
inline constexpr std::size_t kHeaderLimit = 4194304;
// ...or at once when the announced request is larger than this.
inline constexpr std::size_t kRequestLimit = 8388608;

// Collects the bytes of one request and decides when reading may stop: the
// announced length has arrived, the announced length is over the limit, or
// no header end came within the header limit.
class RequestFramer {
 public:
  RequestFramer() { data_.reserve(kInitialRequestCapacity); }
  void append(const char* bytes, std::size_t size);
  bool complete() const { return complete_; }
  const std::string& data() const { return data_; }
  std::string take() { return std::move(data_); }

 private:
  void update();

  std::string data_;
  std::size_t scanned_ = 0;  // the header end is not before this offset
  bool have_header_end_ = false;
  long long total_ = 0;  // header block + blank line + announced body
  bool complete_ = false;
};

// The value of the first Content-Length line of a header block (name
// compared without case, leading white space removed), as the C library's
// atoi reads it: leading digits with an optional sign, 0 when there are
// none; clamped to what a long long holds.
long long content_length_of(std::string_view header_block);

struct HttpRequest {
  bool is_get = false;   // the request line begins with "GET "
  bool is_post = false;  // ... with "POST "
  std::string path;      // between the first and second space; "/" without two spaces
  std::string body;      // everything after the first blank line
  std::string headers;   // the lines between the request line and the blank line
};

HttpRequest parse_http_request(std::string_view raw);

// "HTTP/1.1 <status> OK", the content type, the CORS header, the length and
// "Connection: close", then the body.
std::string http_response(int status, std::string_view content_type, std::string_view body);

// The token of an "Authorization: Bearer <token>" header, or "".
std::string bearer_token(std::string_view headers);

// Compares in time that depends only on the lengths, so a guesser learns
// nothing from how long a wrong token takes to refuse.
bool constant_time_equals(std::string_view a, std::string_view b);

// Whether the rest of a /static/ path may be joined under the static
// folder: no leading separator, no backslash, no drive or stream colon, no
// NUL, and no segment that climbs ("..", or dots and spaces that Windows
// reads as "..").
bool static_path_allowed(std::string_view rest);

// "text/css", "application/javascript" or "text/plain" by the path's end,
// with "; charset=utf-8".
std::string static_content_type(std::string_view path);

}  // namespace kestrel
