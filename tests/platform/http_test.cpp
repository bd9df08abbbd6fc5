// One address rule for GET and POST on both targets: what WinHttpCrackUrl
// takes with the Windows build's buffers. An address outside it sends
// nothing, whichever the method. A POST's body in a content coding arrives
// byte for byte under its header.
#include "platform/http.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace kestrel::platform {
namespace {

// Each case is checked twice. http_address_usable must answer `usable`. Then, unless the host
// cannot be reached, both a GET and a POST must get status 200 from the server when the address is
// usable, and status 0 with no request sent when it is not.
TEST(HttpAddress, OneRuleForGetAndPost) {
  test::TestHttpServer server([](const test::HttpRequest&) { return test::HttpReply{200, "{}"}; });
  const std::string base = server.base_url();
  const std::string authority = base.substr(std::string("http://").size());
  struct Case {
    const char* name;
    std::string url;
    // What http_address_usable must answer for this address.
    bool usable;
    bool served;  // the test server is at this address
  };
  // The length cases sit on both sides of each limit. "/" plus 2046 characters is a 2047-character
  // path and is accepted; "/p?" plus 2044 is 2047 characters of path and query; one character more
  // is refused in each case. A host of 255 characters is accepted and one of 256 is not.
  const Case kCases[] = {
      {"plain", base + "/a", true, true},
      {"the scheme in capitals", "HTTP://" + authority + "/a", true, true},
      {"a query and a fragment", base + "/a?q=1#f", true, true},
      {"the longest path", base + "/" + std::string(2046, 'p'), true, true},
      {"the longest path with its query", base + "/p?" + std::string(2044, 'q'), true, true},
      {"a path one too long", base + "/" + std::string(2047, 'p'), false, true},
      {"a query one too long", base + "/p?" + std::string(2045, 'q'), false, true},
      {"the longest host", "http://" + std::string(255, 'h') + "/", true, false},
      {"a host one too long", "http://" + std::string(256, 'h') + "/", false, false},
      {"no scheme", authority + "/a", false, true},
      {"another scheme", "ftp://" + authority + "/a", false, true},
      {"not an address", "::::", false, false},
      {"nothing", "", false, false},
  };
  // A running total over all cases, since one server lives through the whole loop: two requests
  // for each usable, served case.
  std::size_t expected_requests = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_address_usable(c.url), c.usable);
    // Refused addresses are still sent even when nothing serves them, to show they come back with
    // status 0.
    if (c.usable && !c.served) continue;  // no such host to talk to
    const HttpRequest request{c.url, kHttpUserAgent, 5000};
    const HttpResult got = http_get(request);
    const HttpResult posted = http_post_json(request, "{}");
    // Status 0 stands for no answer at all, which is what a refused address must give.
    EXPECT_EQ(got.status, c.usable ? 200 : 0);
    EXPECT_EQ(posted.status, c.usable ? 200 : 0);
    if (c.usable) expected_requests += 2;
    // Checking the total after every case pins any stray request to the case that made it.
    EXPECT_EQ(server.requests().size(), expected_requests) << "an address outside the rule was sent to";
  }
}

// A body with NULs, CR LF and high bytes must reach the server unchanged in length and content.
// Content-Type is always application/json, and Content-Encoding is present only when a coding is
// set.
TEST(HttpPost, ContentEncodingAndBinaryBody) {
  test::TestHttpServer server([](const test::HttpRequest&) { return test::HttpReply{200, "{}"}; });
  // The length 8 is given explicitly because the literal holds NULs that would end a plain
  // C-string constructor early.
  std::string binary("x\x9c\0\0\xff\r\n\0", 8);
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 7));  // more than one upload chunk
  struct Case {
    const char* name;
    std::string encoding;
    std::string body;
  };
  const Case kCases[] = {
      {"deflated, with NULs", "deflate", binary},
      {"plain JSON", "", R"({"key":"K"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the address is set; the agent and other fields keep their defaults.
    HttpRequest request{server.base_url() + "/api/scans/submit"};
    request.content_encoding = c.encoding;
    EXPECT_EQ(http_post_json(request, c.body).status, 200);
    // Each case sends one POST, so the last request the server holds is this case's.
    const test::HttpRequest got = server.requests().back();
    EXPECT_EQ(got.body.size(), c.body.size());
    // A plain comparison rather than EXPECT_EQ keeps a failure from printing two 70008-byte
    // strings.
    EXPECT_TRUE(got.body == c.body) << "the body arrives whole, byte for byte";
    EXPECT_EQ(got.headers.at("content-type"), "application/json");
    if (c.encoding.empty()) {
      EXPECT_FALSE(got.headers.contains("content-encoding")) << "no coding, no header";
    } else {
      // ASSERT stops here if the header is missing, so the at() below cannot throw.
      ASSERT_TRUE(got.headers.contains("content-encoding"));
      EXPECT_EQ(got.headers.at("content-encoding"), c.encoding);
    }
  }
}

}  // namespace
}  // namespace kestrel::platform
