// What the panel accepts as one request, and the answer it writes back.
//
// A request is exactly what its head announces: one Content-Length that is
// a plain decimal number, and that many body bytes, no more and no fewer. A
// head that announces anything else is refused before its body is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "panel/http.h"

namespace kestrel {

// The request line (method, target, version) ...
inline constexpr std::size_t kRequestLineLimit = 8192;
// ... and the whole head, request line and blank line included.
inline constexpr std::size_t kHeadLimit = 65536;
// The body a request may announce.
inline constexpr std::size_t kBodyLimit = 8388608;

// One answer as a route builds it; the server adds the framing headers.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// {"detail":"..."} with the given status, as every error of the panel reads.
HttpAnswer error_answer(int status, std::string_view detail);

// The refusal for a request the panel does not take: 400, 411, 413, 414 or
// 431, with its Russian detail.
HttpAnswer framing_refusal(int status);

// "HTTP/1.1 <status> OK" (the reason reads OK for every status), then
// Content-Type, Content-Length, Connection ("keep-alive" or "close") and the
// headers that keep browsers from sniffing, framing or leaking the
// panel's addresses; then the body.
std::string http_answer_text(const HttpAnswer& answer, bool keep_alive);

// Reads one request from bytes that are all there is of it (what a client
// sent before it closed), with the same parser and rules as the server.
struct FramedRequest {
  enum class State { complete, incomplete, refused };
  State state = State::incomplete;
  HttpRequest request;  // when complete
  int status = 0;       // when refused: what framing_refusal answers
};
FramedRequest frame_request(std::string_view bytes);

}  // namespace kestrel
