// The panel's HTTP without sockets: framing, parsing, the response text, the
// moderator's credential and the /static/ name rules.
#include "panel/http.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Feeds the pieces one by one; returns after how many pieces reading would
// stop (0 when it would go on).
size_t pieces_until_complete(const std::vector<std::string>& pieces) {
  RequestFramer framer;
  for (size_t i = 0; i < pieces.size(); ++i) {
    framer.append(pieces[i].data(), pieces[i].size());
    if (framer.complete()) return i + 1;
  }
  return 0;
}

TEST(RequestFramer, StopsWhenTheAnnouncedRequestHasArrived) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    size_t complete_after;
  };
  const Case kCases[] = {
      {"no body, no length", {"GET / HTTP/1.1\r\nHost: x\r\n\r\n"}, 1},
      {"header end split across pieces", {"GET / HTTP/1.1\r\n\r", "\n"}, 2},
      {"header end split in the middle", {"GET / HTTP/1.1\r", "\n\r", "\n"}, 3},
      {"body arrives later", {"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "ab", "cde"}, 3},
      {"length in any case, tab before digits", {"POST /a HTTP/1.1\r\ncOnTeNt-LeNgTh:\t3\r\n\r\n", "abc"}, 2},
      {"a body without a length is not waited for", {"POST /a HTTP/1.1\r\n\r\nabc", "def"}, 1},
      {"length not yet reached", {"POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "abc"}, 0},
      {"the first Content-Length line counts",
       {"POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 50\r\n\r\n", "ab"}, 2},
      {"over 8 MiB announced: stop at once", {"POST /a HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n"}, 1},
      {"exactly 8 MiB in all is waited for",
       {"POST /a HTTP/1.1\r\nContent-Length: " + std::to_string(8388608 - 45) + "\r\n\r\n"}, 0},
      {"negative length: the header end suffices", {"POST /a HTTP/1.1\r\nContent-Length: -4\r\n\r\n"}, 1},
      {"huge length does not overflow", {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"}, 1},
      {"fewer than four bytes", {"\r\n\r"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pieces_until_complete(c.pieces), c.complete_after);
  }
}

TEST(RequestFramer, StopsAfterFourMebibytesWithoutHeaderEnd) {
  RequestFramer framer;
  const std::string chunk(16384, 'a');
  size_t total = 0;
  while (!framer.complete() && total < 5 * 1024 * 1024) {
    framer.append(chunk.data(), chunk.size());
    total += chunk.size();
  }
  EXPECT_TRUE(framer.complete());
  EXPECT_EQ(total, 4194304u + 16384u);  // the first chunk past the limit
}

TEST(ContentLength, ReadsLikeAtoi) {
  EXPECT_EQ(content_length_of("POST / HTTP/1.1\r\nContent-Length:   12abc"), 12);
  EXPECT_EQ(content_length_of("POST / HTTP/1.1\r\nContent-Length: x"), 0);
  EXPECT_EQ(content_length_of("POST / HTTP/1.1\r\nX-Content-Length: 9"), 0);
  EXPECT_EQ(content_length_of("POST / HTTP/1.1\r\nContent-Length: +7"), 7);
}

TEST(ParseHttpRequest, TakesMethodPathAndBodyAsWritten) {
  struct Case {
    const char* name;
    std::string raw;
    bool is_get;
    bool is_post;
    std::string path;
    std::string body;
  };
  const Case kCases[] = {
      {"get", "GET /api/scans?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", true, false, "/api/scans?x=1", ""},
      {"post with body", "POST /api/keys/consume HTTP/1.1\r\n\r\n{\"key\":\"a\"}", false, true,
       "/api/keys/consume", "{\"key\":\"a\"}"},
      {"no version: path is /", "GET /anything\r\n\r\n", true, false, "/", ""},
      {"no space at all", "GARBAGE", false, false, "/", ""},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", false, false, "/", ""},
      {"empty request", "", false, false, "/", ""},
      {"no percent decoding or normalisation", "GET /static/%2e%2e/a//b HTTP/1.1\r\n\r\n", true, false,
       "/static/%2e%2e/a//b", ""},
      {"body is everything after the first blank line", "POST /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nab\r\n\r\ncd",
       false, true, "/x", "ab\r\n\r\ncd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const HttpRequest r = parse_http_request(c.raw);
    EXPECT_EQ(r.is_get, c.is_get);
    EXPECT_EQ(r.is_post, c.is_post);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(HttpResponse, IsBuiltExactly) {
  EXPECT_EQ(http_response(404, "text/plain", "Not Found"),
            "HTTP/1.1 404 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 9\r\nConnection: close\r\n\r\nNot Found");
  // The length counts bytes, not characters.
  EXPECT_NE(http_response(200, "application/json", "{\"detail\":\"Ключ\"}").find("Content-Length: 21\r\n"),
            std::string::npos);
}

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

TEST(ConstantTimeEquals, ComparesWholeStrings) {
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(constant_time_equals("abcd", "abc"));
  EXPECT_FALSE(constant_time_equals("", "a"));
  EXPECT_FALSE(constant_time_equals(std::string("a\0", 2), "a"));
}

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

TEST(StaticContentType, GoesByTheEndOfThePath) {
  EXPECT_EQ(static_content_type("/static/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/app.js"), "application/javascript; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/logo.png"), "text/plain; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/page.html"), "text/plain; charset=utf-8");
  EXPECT_EQ(static_content_type("/static/app.js?v=2"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kestrel
