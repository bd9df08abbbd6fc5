// The panel's listening socket on every IPv4 interface, bound with the
// options each system needs; the panel's server (Boost.Asio) takes it over
// and does the rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

// Starts the system's socket library (Windows Sockets 2.2; nothing to do on
// Linux). Safe to call more than once.
bool net_startup();

// One socket, closed when the object dies. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != kInvalid; }
  std::intptr_t handle() const { return handle_; }
  void close();
  // Hands the socket over to the caller, who closes it from now on.
  std::intptr_t release() {
    const std::intptr_t h = handle_;
    handle_ = kInvalid;
    return h;
  }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t handle_ = kInvalid;
};

struct ListenResult {
  Socket socket;           // valid on success; non-blocking
  std::uint16_t port = 0;  // the port actually bound
  std::string error;       // on failure: what went wrong, for a person to read
};

// Binds every IPv4 interface at port (0: a free port the system picks) and
// listens with the system's largest backlog.
ListenResult listen_tcp(std::uint16_t port);

}  // namespace kestrel::platform
