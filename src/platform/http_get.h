// One blocking HTTP GET that returns the response body: WinHTTP on Windows,
// libcurl on Linux, with the same address rules and time-outs on both.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel::platform {

struct HttpGetRequest {
  std::string url;         // scheme (http or https), host, optional port, path
  std::string user_agent;
  unsigned timeout_ms = 0;  // each of resolve, connect, send and receive
  std::size_t max_body = 0;  // a longer body counts as a failed request
};

// The body of the answer, whatever its HTTP status; empty when the address
// cannot be split (no http/https scheme, a host of 256 characters or more, a
// path of 2048 or more), the request fails or times out, or the body is
// longer than allowed. Redirects are followed, never from HTTPS to HTTP.
// Nothing is thrown.
std::string http_get_body(const HttpGetRequest& request);

}  // namespace kestrel::platform
