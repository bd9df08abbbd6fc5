// Reading a request with Boost.Beast's parser, and the panel's own rules on
// top of it. Shared by the server (which feeds the parser from a socket) and
// frame_request (which feeds it a buffer); only the panel's sources include
// this header.
#pragma once

#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "panel/http.h"

namespace kestrel {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the parser's caps: the header block and the body.
void limit_parser(RequestParser& parser);

// Once the head has been parsed: the status that refuses the request (0
// when it may go on). A length that is not exactly one plain number, any
// transfer coding, a POST without a length, a body over the cap, a request
// line over its cap.
int refuse_head(const RequestParser& parser);

// When reading the head failed: the status to answer with, or 0 for none
// (the client went away, or sent nothing).
int head_error_status(const boost::beast::error_code& ec, const RequestParser& parser);

// The request as the routes see it; the parser's body is moved out.
HttpRequest take_request(RequestParser& parser);

}  // namespace kestrel
