// TCP sockets for the panel's listener: a listening socket on every IPv4
// interface, non-blocking connections, waiting for readiness with a bound.
// Nothing here blocks without a time limit except wait_readable's caller
// choosing one.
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

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t release() {
    const std::intptr_t h = handle_;
    handle_ = kInvalid;
    return h;
  }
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

// One waiting connection, made non-blocking; an invalid socket when none
// waits or accepting failed.
Socket accept_connection(const Socket& listener);

enum class IoStatus { ok, would_block, closed, failed };

// Reads what has arrived, up to size bytes, without waiting.
IoStatus receive_some(const Socket& socket, char* buffer, std::size_t size, std::size_t& received);

// Sends all of data, waiting for room up to timeout in total; false on
// time-out or error.
bool send_all(const Socket& socket, std::string_view data, std::chrono::milliseconds timeout);

// Ends the sending side: the peer reads the end of the answer. Closing a
// socket that still has unread input instead resets the connection, which can
// destroy an answer the peer has not read yet; so the caller shuts the
// sending side, reads and discards until the peer closes (or a short while
// has passed), and only then closes.
void shutdown_send(const Socket& socket);

// Waits up to timeout until at least one of the sockets can be read (for a
// listener: a connection waits) or has closed; ready[i] is set to 1 for
// each such socket and 0 for the others. False when waiting failed.
bool wait_readable(const std::vector<const Socket*>& sockets, std::vector<char>& ready,
                   std::chrono::milliseconds timeout);

}  // namespace kestrel::platform
