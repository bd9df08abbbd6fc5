// The panel's HTTP without sockets: framing with the server's parser and
// rules, the answer text, the moderator's credential and the /static/ name
// rules.
#include "panel/http.h"
#include "panel/request_framing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Each case frames one raw text and checks its state. The status is compared only for refusals and
// the request fields only for complete frames, so the other rows carry zeros and empty strings
// that are never read.
TEST(FrameRequest, TakesExactlyWhatTheHeadAnnounces) {
  using State = FramedRequest::State;
  struct Case {
    const char* name;
    std::string raw;
    State state;
    int status;  // when refused
    bool is_get;
    bool is_post;
    std::string path;
    std::string body;
  };
  // Head of every POST case without its closing blank line, so each case adds its own length
  // headers and then "\r\n\r\n".
  const std::string post = "POST /a HTTP/1.1\r\nHost: x\r\n";
  // The size cases sit on both sides of each limit. 8388608 bytes (8·1024·1024) announced is
  // waited for, while 8388609 gets 413. A request line of over 8200 characters gets 414 even when
  // it never ends, and a 70000-byte header line, past 65536, gets 431. A repeated Content-Length
  // is refused even when both values agree.
  const Case kCases[] = {
      {"get", "GET /api/scans?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", State::complete, 0, true, false, "/api/scans?x=1", ""},
      {"post with its length", post + "Content-Length: 11\r\n\r\n{\"key\":\"a\"}", State::complete, 0, false, true,
       "/a", "{\"key\":\"a\"}"},
      {"bytes beyond the length are not the body", post + "Content-Length: 2\r\n\r\nab\r\n\r\ncd", State::complete, 0,
       false, true, "/a", "ab"},
      {"length in any case, tab before digits", post + "cOnTeNt-LeNgTh:\t3\r\n\r\nabc", State::complete, 0, false,
       true, "/a", "abc"},
      {"zero length", post + "Content-Length: 0\r\n\r\n", State::complete, 0, false, true, "/a", ""},
      {"no percent decoding or normalisation", "GET /static/%2e%2e/a//b HTTP/1.1\r\n\r\n", State::complete, 0, true,
       false, "/static/%2e%2e/a//b", ""},
      {"lower-case method is neither", "get / HTTP/1.1\r\n\r\n", State::complete, 0, false, false, "/", ""},
      {"body still arriving", post + "Content-Length: 10\r\n\r\nabc", State::incomplete, 0, false, false, "", ""},
      {"head still arriving", "GET / HTTP/1.1\r\nHost: a\r\n", State::incomplete, 0, false, false, "", ""},
      {"nothing", "", State::incomplete, 0, false, false, "", ""},
      {"exactly 8 MiB announced is waited for", post + "Content-Length: 8388608\r\n\r\n", State::incomplete, 0,
       false, false, "", ""},
      {"negative length", post + "Content-Length: -4\r\n\r\n", State::refused, 400, false, false, "", ""},
      {"length with a sign", post + "Content-Length: +4\r\n\r\nabcd", State::refused, 400, false, false, "", ""},
      {"length with letters after it", post + "Content-Length: 4abc\r\n\r\nabcd", State::refused, 400, false, false,
       "", ""},
      {"length that overflows", post + "Content-Length: 99999999999999999999999\r\n\r\n", State::refused, 400, false,
       false, "", ""},
      {"length twice, same value", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab", State::refused, 400,
       false, false, "", ""},
      {"length twice, two values", post + "Content-Length: 2\r\nContent-Length: 50\r\n\r\nab", State::refused, 400,
       false, false, "", ""},
      {"length as a list", post + "Content-Length: 2, 2\r\n\r\nab", State::refused, 400, false, false, "", ""},
      {"post without a length", post + "\r\nabc", State::refused, 411, false, false, "", ""},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", State::refused, 411, false,
       false, "", ""},
      {"over 8 MiB announced", post + "Content-Length: 8388609\r\n\r\n", State::refused, 413, false, false, "", ""},
      {"request line over 8 KiB", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n", State::refused, 414, false,
       false, "", ""},
      {"request line that never ends", "GET /" + std::string(70000, 'a'), State::refused, 414, false, false, "", ""},
      {"head over 64 KiB", "GET / HTTP/1.1\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n", State::refused, 431,
       false, false, "", ""},
      {"request line without a version", "GET /anything\r\n\r\n", State::refused, 400, false, false, "", ""},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", State::refused, 400, false, false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FramedRequest f = frame_request(c.raw);
    EXPECT_EQ(f.state, c.state);
    if (c.state == State::refused) {
      EXPECT_EQ(f.status, c.status);
    }
    if (c.state != State::complete) continue;
    EXPECT_EQ(f.request.is_get, c.is_get);
    EXPECT_EQ(f.request.is_post, c.is_post);
    EXPECT_EQ(f.request.path, c.path);
    EXPECT_EQ(f.request.body, c.body);
  }
  // Header lines reach the routes as "Name: value", one per line.
  EXPECT_EQ(frame_request("GET / HTTP/1.1\r\nHost: a\r\nAuthorization:  Bearer t \r\n\r\n").request.headers,
            "Host: a\r\nAuthorization: Bearer t");
}

// Worked lengths: "Not Found" is 9 bytes. error_answer(400, "Ключ") gives {"detail":"Ключ"}, which
// is 11 + 8 + 2 = 21 bytes because each Cyrillic letter takes two. The second argument picks
// keep-alive over close.
TEST(HttpAnswerText, IsBuiltExactly) {
  // The three headers every answer carries, after Connection and before the blank line that ends
  // the head.
  const std::string security = "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
  EXPECT_EQ(http_answer_text({404, "text/plain", "Not Found"}, false),
            "HTTP/1.1 404 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n" + security +
                "\r\nNot Found");
  EXPECT_EQ(http_answer_text({200, "application/json", "{}"}, true),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: keep-alive\r\n" +
                security + "\r\n{}");
  // The length counts bytes, not characters.
  EXPECT_NE(http_answer_text(error_answer(400, "Ключ"), false).find("Content-Length: 21\r\n"), std::string::npos);
  // Every refusal is JSON with its Russian reason.
  for (const int status : {400, 411, 413, 414, 431}) {
    SCOPED_TRACE(status);
    const HttpAnswer a = framing_refusal(status);
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.content_type, "application/json");
    // rfind from position 0 can only match at 0, so this is a starts-with test; the reason text
    // after the prefix is not compared.
    EXPECT_EQ(a.body.rfind("{\"detail\":\"", 0), 0u);
  }
}

// The header name and the scheme match in any case. Blanks and tabs between the scheme and the
// token are skipped. Another scheme, a scheme without a token, one glued to the token, or a longer
// header name such as X-Authorization all give an empty token. With two Authorization lines the
// first one wins.
TEST(BearerToken, FindsTheAuthorizationHeader) {
  struct Case {
    const char* name;
    std::string headers;
    std::string token;
  };
  const Case kCases[] = {
      {"plain", "Host: a\r\nAuthorization: Bearer abc123\r\nX: y", "abc123"},
      {"any case, extra blanks", "authorization:   bearer \t abc123  ", "abc123"},
      {"other scheme", "Authorization: Basic abc123", ""},
      {"scheme without token", "Authorization: Bearer", ""},
      {"scheme glued to token", "Authorization: Bearerabc", ""},
      {"no header", "Host: a\r\nX-Authorization: Bearer abc", ""},
      {"first header counts", "Authorization: Bearer one\r\nAuthorization: Bearer two", "one"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bearer_token(c.headers), c.token);
  }
}

// Equal only when both length and every byte match; a length difference in either direction fails.
TEST(ConstantTimeEquals, ComparesWholeStrings) {
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(constant_time_equals("abcd", "abc"));
  EXPECT_FALSE(constant_time_equals("", "a"));
  // The two-argument constructor keeps the NUL, so the left side is 2 bytes long and differs from
  // "a"; a plain literal would stop at the NUL.
  EXPECT_FALSE(constant_time_equals(std::string("a\0", 2), "a"));
}

// Each case is the part of the path after /static/. Refused are any ".." component, a leading
// slash, any backslash, a colon (drive letters and "::$DATA" alike), a NUL byte, and components
// such as "...", ".. " and ". ." that are dots mixed with dots or spaces. Allowed are ".." inside
// a longer name and the empty rest.
TEST(StaticPathAllowed, RefusesWhatLeavesTheFolder) {
  struct Case {
    std::string rest;
    bool allowed;
  };
  const Case kCases[] = {
      {"app.js", true},
      {"css/site.css", true},
      {"..hidden.js", true},
      {"a..b/c", true},
      {"", true},
      {"../secret.txt", false},
      {"a/../../secret.txt", false},
      {"..", false},
      {"a/..", false},
      {"/etc/passwd", false},
      {"..\\..\\windows\\win.ini", false},
      {"a\\b", false},
      {"C:/Windows/win.ini", false},
      {"c:secret", false},
      {"index.html::$DATA", false},
      {".../x", false},   // Windows drops trailing dots: "..." names the parent
      {".. /x", false},   // ... and trailing spaces
      {". ./x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(static_path_allowed(c.rest), c.allowed);
  }
}

// Only a path ending in .css or .js gets its own type. Anything else, including .png, .html or a
// query after .js, falls back to text/plain.
TEST(StaticContentType, GoesByTheEndOfThePath) {
  EXPECT_EQ(static_content_type("/static/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/app.js"), "application/javascript; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/logo.png"), "text/plain; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/page.html"), "text/plain; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/app.js?v=2"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kestrel
