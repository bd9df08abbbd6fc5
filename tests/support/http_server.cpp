// The test HTTP server.
#include "support/http_server.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kestrel::test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
// The value `socket` and `accept` return on failure.
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
// Starts Winsock on first use through the function-local static in `ensure_winsock`, and cleans it
// up at program exit.
struct WinsockUser {
  WinsockUser() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
};
void ensure_winsock() { static WinsockUser user; }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { close(s); }
void ensure_winsock() {}
#endif

// Listener and client are carried as `intptr_t` and turned back into the platform socket type
// here.
Socket to_socket(std::intptr_t s) { return static_cast<Socket>(s); }

// A socket bound to 127.0.0.1 on a free port; the port is stored.
Socket bind_loopback(unsigned short& port) {
  ensure_winsock();
  const Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 makes the system choose a free port, which `getsockname` then reads back.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close_socket(s);
    throw std::runtime_error("bind");
  }
  sockaddr_in bound{};
#ifdef _WIN32
  int length = sizeof bound;
#else
  socklen_t length = sizeof bound;
#endif
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
  port = ntohs(bound.sin_port);
  return s;
}

// Waits until the socket has data, a pending connection or end of stream, and returns false on
// timeout or error. Milliseconds are split into seconds and microseconds: 10000 gives 10 s and 0
// µs, while 50 gives 0 s and 50000 µs.
bool wait_readable(Socket s, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// `send` may write only part of the data, so the loop resumes after what was sent; on an error or
// zero it gives up without reporting.
void send_all(Socket s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const int n = static_cast<int>(send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0));
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// ASCII-only lowercasing, used so header lookups ignore the case of the names.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Statuses not listed get the reason phrase `Status`.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// The thread starts last, after the handler, port and listener are set, because it reads them
// through `this`.
TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  const Socket s = bind_loopback(port_);
  if (listen(s, 16) != 0) {
    close_socket(s);
    throw std::runtime_error("listen");
  }
  listener_ = static_cast<std::intptr_t>(s);
  thread_ = std::thread([this] { serve(); });
}

// `serve` checks `stop_` at least every 50 ms, but a connection already being read can hold the
// join for up to 10 s. The listener is closed only after the join, so the thread never uses a
// closed socket.
TestHttpServer::~TestHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close_socket(to_socket(listener_));
}

std::string TestHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy taken under the lock, because the serving thread appends concurrently.
std::vector<HttpRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Connections are handled one at a time, in order. The short wait lets the loop notice `stop_`
// without blocking in `accept`.
void TestHttpServer::serve() {
  const Socket listener = to_socket(listener_);
  while (!stop_) {
    if (!wait_readable(listener, 50)) continue;
    const Socket client = accept(listener, nullptr, nullptr);
    if (client == kNoSocket) continue;
    handle_connection(static_cast<std::intptr_t>(client));
    close_socket(client);
  }
}

void TestHttpServer::handle_connection(std::intptr_t raw) {
  const Socket client = to_socket(raw);
  std::string data;
  char buffer[65536];
  size_t header_end = std::string::npos;
  // Headers, then as much body as Content-Length announces; a client that
  // stops sending for 10 s is dropped.
  while (header_end == std::string::npos) {
    if (!wait_readable(client, 10000)) return;
    const int n = static_cast<int>(recv(client, buffer, sizeof buffer, 0));
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
    if (data[0] < 'A' || data[0] > 'Z') return;  // not HTTP (a TLS handshake, say)
    header_end = data.find("\r\n\r\n");
    // More than 1 MiB without the end of the headers ends the connection.
    if (data.size() > (1u << 20) && header_end == std::string::npos) return;
  }
  HttpRequest request;
  const std::string head = data.substr(0, header_end);
  size_t line_end = head.find("\r\n");
  // The request line is split at its first two spaces, so `POST /report HTTP/1.1` gives method
  // `POST` and target `/report`.
  const std::string request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Each pass takes the text between one CRLF and the next. Lines without a colon are skipped,
  // leading spaces of the value are trimmed, and a repeated header keeps its last value.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      request.headers[lower(line.substr(0, colon))] = line.substr(v);
    }
    line_end = next;
  }
  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = static_cast<size_t>(std::stoull(it->second));
  }
  // Bytes read past the blank line are the start of the body.
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    if (!wait_readable(client, 10000)) return;
    const int n = static_cast<int>(recv(client, buffer, sizeof buffer, 0));
    // If the peer closes early, the shorter body is still recorded.
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is recorded before the handler runs, so `requests()` lists it even when the
    // reply is a hang-up.
    requests_.push_back(request);
  }
  const HttpReply reply = handler_(request);
  if (reply.hang_up) return;
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  response += "Content-Type: " + reply.content_type + "\r\n";
  if (!reply.location.empty()) response += "Location: " + reply.location + "\r\n";
  response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  // One request per connection: the client is told the server closes afterwards.
  response += "Connection: close\r\n\r\n";
  response += reply.body;
  send_all(client, response);
#ifdef _WIN32
  shutdown(client, SD_SEND);
#else
  // Closes the sending side so the client sees the end of the reply; `serve` then closes the
  // socket.
  shutdown(client, SHUT_WR);
#endif
}

// Binds a port the system reports free, then releases it, so the port was unused a moment ago; a
// client aimed at it normally finds no listener.
unsigned short unused_loopback_port() {
  unsigned short port = 0;
  const Socket s = bind_loopback(port);
  close_socket(s);
  return port;
}

}  // namespace kestrel::test
