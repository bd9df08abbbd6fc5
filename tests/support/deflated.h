// What the checker sent a test panel, read back as the panel reads it: a
// body under "Content-Encoding: deflate" is one zlib stream of the JSON;
// and such bodies made for a real panel.
#pragma once

#include <optional>
#include <string>

#include "support/http_server.h"

namespace kestrel::test {

// The bytes of one whole zlib stream with nothing after it; none when
// `data` is not that.
std::optional<std::string> inflate_zlib(const std::string& data);

// `text` as one zlib stream, deflated as the checker deflates its report.
std::string deflate_zlib(const std::string& text);

// The request's body, inflated when it came deflated; "<not a zlib stream>"
// when it claims to be deflated and is not.
std::string report_sent(const HttpRequest& request);

}  // namespace kestrel::test
