// The panel's HTTP server in process, with the checker's own HTTP client
// (WinHTTP on Windows, libcurl on Linux) as its clients: many at once, from
// several threads, while requests are answered on the worker pool.
#include "panel/http_server.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http.h"

namespace kestrel {
namespace {

TEST(HttpServerConcurrency, AnswersManyClientsAtOnce) {
  std::atomic<int> handled{0};
  HttpServer server([&handled](const HttpRequest& request) {
    ++handled;
    return HttpAnswer{200, "application/json", "{\"path\":\"" + request.path + "\",\"body\":" + request.body + "}"};
  });
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  std::thread serving([&server] { server.run(); });

  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  constexpr int kClients = 4;
  constexpr int kRequests = 15;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRequests; ++r) {
        const std::string path = "/c" + std::to_string(c) + "/r" + std::to_string(r);
        // A body large enough to arrive in several reads.
        const std::string body = "[\"" + std::string(100000 + static_cast<size_t>(r), 'x') + "\"]";
        platform::HttpRequest post;
        post.url = base + path;
        const platform::HttpResult result = platform::http_post_json(post, body);
        if (result.status == 200 && result.body == "{\"path\":\"" + path + "\",\"body\":" + body + "}") ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  server.stop();
  serving.join();
  EXPECT_EQ(answered.load(), kClients * kRequests);
  EXPECT_EQ(handled.load(), kClients * kRequests);
}

}  // namespace
}  // namespace kestrel
