// The panel's HTTP as the routes use it: the request, the moderator's
// credential and the rules for file names under /static/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// A request as the routes see it, once it has arrived whole and been framed
// (request_framing.h).
struct HttpRequest {
  bool is_get = false;   // the method is "GET" (case-sensitive)
  bool is_post = false;  // ... "POST"
  std::string path;      // the request target as sent: no decoding or normalisation
  std::string body;      // exactly the bytes the Content-Length announced
  std::string headers;   // the header lines, "Name: value" joined by "\r\n"
  // The Content-Encoding header's value as sent (several headers joined
  // by ", "); empty when there is none. The routes see the body decoded.
  std::string content_encoding;
  std::string client_address;  // the peer's IP address as text; empty when not known
};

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
