// One blocking HTTP request: a GET, or a POST of a JSON body (as it is or
// compressed). WinHTTP on Windows, libcurl on Linux, with the same address
// rule, time-outs, headers, upload chunks and redirects on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::platform {

inline constexpr const char* kHttpUserAgent = "KestrelChecker/1.0";
inline constexpr unsigned kHttpTimeoutMs = 60000;  // resolve, connect, send, receive
inline constexpr std::size_t kHttpUploadChunk = 65536;  // bytes per write of a body
inline constexpr std::size_t kHttpAnyLength = SIZE_MAX;

struct HttpRequest {
  std::string url;  // scheme (http or https), host, optional port, path
  std::string user_agent = kHttpUserAgent;
  unsigned timeout_ms = kHttpTimeoutMs;     // each of resolve, connect, send and receive
  std::size_t max_body = kHttpAnyLength;  // a longer answer counts as no answer
  // A POST's "Content-Encoding" (a token such as "deflate") when its body is
  // the JSON compressed; empty: the body is the JSON itself, and no such
  // header is sent.
  std::string content_encoding{};
};

struct HttpResult {
  int status = 0;    // HTTP status of the last answer; 0 when no answer was obtained
  std::string body;  // the answer's body as received, possibly partial
};

// Whether an address is one both clients take: the rule of WinHttpCrackUrl
// with the buffers the Windows build gives it. The scheme is http or https
// (any case); the host name is shorter than 256 characters, and the path
// with its query and fragment shorter than 2048. GET and POST send nothing
// to any other address.
bool http_address_usable(const std::string& url);

// GET: the answer whatever its status. Redirects are followed, never from
// HTTPS to HTTP. Status 0 and no body when the address is not usable, the
// request fails or times out before an answer, or the body is longer than
// allowed; a failure while the body arrives keeps what came.
HttpResult http_get(const HttpRequest& request);

// POST of `body` (UTF-8 JSON) with "Content-Type: application/json" and its
// Content-Length. With `request.content_encoding` set, the body is the JSON in
// that coding: it may hold any bytes, NULs included, and goes byte for byte,
// with "Content-Encoding: <coding>" beside the type. Redirects are followed as WinHTTP follows them by default
// (never from HTTPS to HTTP, at most 10; 301, 302 and 303 go on as a GET
// without the body, 307 and 308 as the same POST); the status is that of
// the last answer. Every transport failure (an address that is not usable,
// no connection, a time-out, a failed send, a redirect that leads nowhere)
// gives status 0. Nothing is thrown.
//
// `upload_progress`, when given, is called after each chunk of the body is
// handed to the connection, with the bytes so far and the body's length
// (from 0 again when a redirect sends the body anew).
using UploadProgressFn = std::function<void(std::size_t sent, std::size_t total)>;
HttpResult http_post_json(const HttpRequest& request, const std::string& body,
                          const UploadProgressFn& upload_progress = {});

}  // namespace kestrel::platform
