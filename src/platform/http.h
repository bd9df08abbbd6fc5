// One blocking HTTP POST of a JSON body: WinHTTP on Windows, libcurl on
// Linux, with the same time-outs, headers and upload chunks on both.
#pragma once

#include <string>

namespace kestrel::platform {

struct HttpPostResult {
  int status = 0;    // HTTP status; 0 when no response was obtained
  std::string body;  // the response body as received, possibly partial
};

inline constexpr const char* kHttpUserAgent = "KestrelChecker/1.0";
inline constexpr unsigned kHttpTimeoutMs = 60000;       // resolve, connect, send, receive
inline constexpr size_t kHttpUploadChunk = 65536;       // bytes per write of the body

// POSTs `body` (UTF-8 JSON) to `url` (scheme, host, optional port, path) with
// "Content-Type: application/json" and its Content-Length. Redirects are
// followed as WinHTTP follows them by default (never from HTTPS to HTTP, at
// most 10); the status is that of the last answer. Every transport failure
// (an address that cannot be split, no connection, a time-out, a failed
// send, a redirect that leads nowhere) gives status 0; nothing is thrown.
HttpPostResult http_post_json(const std::string& url, const std::string& body);

}  // namespace kestrel::platform
