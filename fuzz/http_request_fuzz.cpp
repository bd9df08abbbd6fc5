// Fuzzes what the panel does with the bytes of a request before any route
// runs: framing with the server's parser and rules (the whole input, and a
// prefix of it as a client that stopped early leaves it), the header lines,
// the moderator's credential and the /static/ name rules, and the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panel/http.h"
#include "panel/request_framing.h"

namespace {

using kestrel::FramedRequest;

void check(const FramedRequest& f, std::string_view input) {
  using State = FramedRequest::State;
  if (f.state == State::refused) {
    const int s = f.status;
    if (s != 400 && s != 411 && s != 413 && s != 414 && s != 431) std::abort();
    return;
  }
  if (f.state != State::complete) return;
  const kestrel::HttpRequest& r = f.request;
  if (r.is_get && r.is_post) std::abort();
  // The body is never more than was sent, and never over the cap.
  if (r.body.size() > input.size() || r.body.size() > kestrel::kBodyLimit) std::abort();
  const std::string token = kestrel::bearer_token(r.headers);
  kestrel::constant_time_equals(token, "0123456789abcdef");
  if (r.path.rfind("/static/", 0) == 0) {
    const std::string_view rest = std::string_view(r.path).substr(8);
    // An allowed name never climbs out of the folder: no ".." segment.
    if (kestrel::static_path_allowed(rest)) {
      for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        if (rest.substr(start, end - start) == "..") std::abort();
        start = end + 1;
      }
    }
    kestrel::static_content_type(r.path);
  }
  const std::string answer = kestrel::http_answer_text({200, "text/plain", r.body}, false);
  if (answer.size() < r.body.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const FramedRequest whole = kestrel::frame_request(input);
  check(whole, input);
  // The same bytes cut short, as a client that stopped early leaves them: a
  // request complete in the part is the same request in the whole.
  const std::size_t cut = input.size() * data[0] / 256;
  const FramedRequest part = kestrel::frame_request(input.substr(0, cut));
  check(part, input);
  if (part.state == FramedRequest::State::complete &&
      (whole.state != FramedRequest::State::complete || whole.request.body != part.request.body ||
       whole.request.path != part.request.path)) {
    std::abort();
  }
  return 0;
}
