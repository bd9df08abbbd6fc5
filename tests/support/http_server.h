// A small HTTP/1.1 server for tests: listens on a free loopback port, answers
// each request (one per connection) through a handler, and keeps what it was
// sent. Runs in the test process on both targets (under Wine through
// Winsock, which reaches the same Linux loopback).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

struct HttpRequest {
  std::string method;
  std::string target;  // the path as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang_up = false;  // close the connection without answering
  std::string location{};  // a Location header when not empty
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<HttpRequest> requests() const;

 private:
  void serve();
  void handle_connection(std::intptr_t client);

  Handler handler_;
  std::intptr_t listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound, read and released).
unsigned short unused_loopback_port();

}  // namespace kestrel::test
