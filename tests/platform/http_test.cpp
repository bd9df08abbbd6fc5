// One address rule for GET and POST on both targets: what WinHttpCrackUrl
// takes with the Windows build's buffers. An address outside it sends
// nothing, whichever the method.
#include "platform/http.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace kestrel::platform {
namespace {

TEST(HttpAddress, OneRuleForGetAndPost) {
  test::TestHttpServer server([](const test::HttpRequest&) { return test::HttpReply{200, "{}"}; });
  const std::string base = server.base_url();
  const std::string authority = base.substr(std::string("http://").size());
  struct Case {
    const char* name;
    std::string url;
    bool usable;
    bool served;  // the test server is at this address
  };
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
  std::size_t expected_requests = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_address_usable(c.url), c.usable);
    if (c.usable && !c.served) continue;  // no such host to talk to
    const HttpRequest request{c.url, kHttpUserAgent, 5000};
    const HttpResult got = http_get(request);
    const HttpResult posted = http_post_json(request, "{}");
    EXPECT_EQ(got.status, c.usable ? 200 : 0);
    EXPECT_EQ(posted.status, c.usable ? 200 : 0);
    if (c.usable) expected_requests += 2;
    EXPECT_EQ(server.requests().size(), expected_requests) << "an address outside the rule was sent to";
  }
}

}  // namespace
}  // namespace kestrel::platform
