// Framing a request with Boost.Beast's parser and the panel's rules on top.
#include "panel/request_framing.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "base/json.h"
#include "panel/beast_request.h"

namespace kestrel {
namespace {

namespace http = boost::beast::http;

struct Refusal {
  int status;
  const char* detail;
};

constexpr Refusal kRefusals[] = {
    {400, "Некорректный запрос"},
    {411, "Нужен заголовок Content-Length"},
    {413, "Тело запроса больше 8 МиБ"},
    {414, "Адрес запроса слишком длинный"},
    {431, "Заголовки запроса слишком велики"},
};

// A Content-Length value the panel takes: digits only, at least one.
bool plain_number(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

HttpAnswer error_answer(int status, std::string_view detail) {
  return {status, "application/json", "{\"detail\":\"" + json_escape(std::string(detail)) + "\"}"};
}

HttpAnswer framing_refusal(int status) {
  for (const auto& r : kRefusals) {
    if (r.status == status) return error_answer(status, r.detail);
  }
  return error_answer(400, kRefusals[0].detail);
}

std::string http_answer_text(const HttpAnswer& answer, bool keep_alive) {
  std::string out;
  out.reserve(answer.body.size() + 256);
  out += "HTTP/1.1 ";
  out += std::to_string(answer.status);
  out += " OK\r\nContent-Type: ";
  out += answer.content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(answer.body.size());
  out += keep_alive ? "\r\nConnection: keep-alive" : "\r\nConnection: close";
  out += "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n\r\n";
  out += answer.body;
  return out;
}

void limit_parser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
  parser.body_limit(static_cast<std::uint64_t>(kBodyLimit));
}

int refuse_head(const RequestParser& parser) {
  const auto& head = parser.get();
  const std::size_t line = head.method_string().size() + 1 + head.target().size() + 1 + 8;
  if (line > kRequestLineLimit) return 414;
  // The parser takes a repeated length of the same value and a list of
  // equal values; a peer that frames requests differently could then see
  // another request in the same bytes, so neither is taken.
  if (head.count(http::field::content_length) > 1) return 400;
  const auto length = head.find(http::field::content_length);
  if (length != head.end() && !plain_number(length->value())) return 400;
  // The checkers and the pages always send a length; a transfer coding is
  // refused rather than decoded.
  if (head.count(http::field::transfer_encoding) > 0) return 411;
  if (head.method_string() == "POST" && length == head.end()) return 411;
  if (parser.content_length() && *parser.content_length() > kBodyLimit) return 413;
  return 0;
}

int head_error_status(const boost::beast::error_code& ec, const RequestParser& parser) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    // The parser keeps the request line once it has read it whole.
    return parser.get().method_string().empty() ? 414 : 431;
  }
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::end_of_stream) return 0;  // nothing was sent
  if (ec.category() == make_error_code(http::error::need_more).category()) return 400;  // malformed, or cut short
  return 0;  // the connection failed or timed out
}

HttpRequest take_request(RequestParser& parser) {
  auto& msg = parser.get();
  HttpRequest r;
  r.is_get = msg.method_string() == "GET";
  r.is_post = msg.method_string() == "POST";
  r.path = std::string(msg.target());
  for (const auto& field : msg) {
    if (!r.headers.empty()) r.headers += "\r\n";
    r.headers.append(field.name_string().data(), field.name_string().size());
    r.headers += ": ";
    r.headers.append(field.value().data(), field.value().size());
    if (field.name() == http::field::content_encoding) {
      if (!r.content_encoding.empty()) r.content_encoding += ", ";
      r.content_encoding.append(field.value().data(), field.value().size());
    }
  }
  r.body = std::move(msg.body());
  return r;
}

FramedRequest frame_request(std::string_view bytes) {
  FramedRequest out;
  RequestParser parser;
  limit_parser(parser);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_header_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) {
      if (bytes.size() >= kHeadLimit) ec = http::error::header_limit;
      else if (n == 0) return out;  // the head never ended
    }
    if (ec && ec != http::error::need_more) {
      out.state = FramedRequest::State::refused;
      out.status = head_error_status(ec, parser);
      if (out.status == 0) out.status = 400;
      return out;
    }
  }
  if (const int status = refuse_head(parser); status != 0) {
    out.state = FramedRequest::State::refused;
    out.status = status;
    return out;
  }
  while (!parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec == http::error::need_more || (n == 0 && !ec)) return out;  // the body was cut short
    if (ec) {
      out.state = FramedRequest::State::refused;
      out.status = 400;
      return out;
    }
  }
  out.state = FramedRequest::State::complete;
  out.request = take_request(parser);
  return out;
}

}  // namespace kestrel
