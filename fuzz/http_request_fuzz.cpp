// Fuzzes what the panel does with the bytes of a request before any route
// runs: framing as the bytes arrive in pieces (the first byte picks the piece
// size), parsing the request line, headers and body, the moderator's
// credential and the /static/ name rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panel/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  RequestFramer framer;
  std::size_t fed = 0;
  while (fed < input.size() && !framer.complete()) {
    const std::size_t n = std::min(piece, input.size() - fed);
    framer.append(input.data() + fed, n);
    fed += n;
  }
  const HttpRequest request = parse_http_request(framer.data());
  if (request.is_get && request.is_post) std::abort();
  const std::string token = bearer_token(request.headers);
  constant_time_equals(token, "0123456789abcdef");
  if (request.path.rfind("/static/", 0) == 0) {
    const std::string_view rest = std::string_view(request.path).substr(8);
    // An allowed name never climbs out of the folder: no ".." segment.
    if (static_path_allowed(rest)) {
      for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        if (rest.substr(start, end - start) == "..") std::abort();
        start = end + 1;
      }
    }
    static_content_type(request.path);
  }
  const std::string response = http_response(200, "text/plain", request.body);
  if (response.size() < request.body.size()) std::abort();
  return 0;
}
