// The libcurl client follows redirects as WinHTTP's default policy does.
#include "platform/http.h"

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace kestrel {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::TestHttpServer;

// One POST to /api/x per case. The server answers /api/x with the case's status and Location,
// /moved with 200 and a JSON body, and anything else with a plain-text 404.
TEST(HttpPostRedirects, FollowedLikeWinHttp) {
  // A loopback port with nothing listening, so a redirect there fails to connect.
  const std::string down = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x";
  struct Case {
    const char* name;
    int status;
    std::string location;
    int answer;                         // the status the caller gets
    std::vector<std::string> requests;  // method, target and body of each request the server saw
  };
  // Request lines are built as method, space, target, space, body, so a GET with no body ends in a
  // space.
  const std::string post = "POST /api/x {\"key\":\"K\"}";
  const Case kCases[] = {
      {"301 to a missing page: its 404", 301, "/gone", 404, {post, "GET /gone "}},
      {"302: the same server's answer, asked with GET", 302, "/moved", 200, {post, "GET /moved "}},
      {"303 as 302", 303, "/moved", 200, {post, "GET /moved "}},
      {"307: the same POST again", 307, "/moved", 200, {post, "POST /moved {\"key\":\"K\"}"}},
      {"308 as 307", 308, "/moved", 200, {post, "POST /moved {\"key\":\"K\"}"}},
      {"a chain that does not end: no answer", 302, "/api/x", 0, {}},
      {"to where nothing listens: no answer", 302, down, 0, {post}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so requests() holds only this case's traffic.
    TestHttpServer server([&c](const HttpRequest& r) {
      if (r.target == "/api/x") {
        HttpReply reply{c.status, "{}"};
        reply.location = c.location;
        return reply;
      }
      if (r.target == "/moved") return HttpReply{200, "{\"ok\":true}"};
      return HttpReply{404, "Not Found", "text/plain"};
    });
    const platform::HttpResult r = platform::http_post_json({server.base_url() + "/api/x"}, "{\"key\":\"K\"}");
    EXPECT_EQ(r.status, c.answer);
    // Only answers served by /moved carry the JSON body.
    if (c.answer == 200) {
      EXPECT_EQ(r.body, "{\"ok\":true}");
    }
    const auto seen = server.requests();
    // An empty list marks the case where /api/x redirects to itself. The client gives up after ten
    // redirects and answers with status 0.
    if (c.requests.empty()) {
      EXPECT_EQ(seen.size(), 11u) << "the first request and ten redirects";
      continue;
    }
    std::vector<std::string> got;
    for (const auto& s : seen) got.push_back(s.method + " " + s.target + " " + s.body);
    EXPECT_EQ(got, c.requests);
  }
}

}  // namespace
}  // namespace kestrel
