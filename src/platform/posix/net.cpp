// BSD sockets.
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

int fd_of(const Socket& s) { return static_cast<int>(s.handle()); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

bool set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool net_startup() { return true; }

void Socket::close() {
  if (handle_ != kInvalid) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
}

ListenResult listen_tcp(std::uint16_t port) {
  ListenResult result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    result.error = std::string("cannot create a socket: ") + std::strerror(errno);
    return result;
  }
  Socket s(fd);
  // A restarted panel must get its port back while connections of the
  // previous run linger in TIME_WAIT; a port held by a live listener still
  // refuses the bind.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    result.error = std::string("cannot bind port ") + std::to_string(port) + ": " + std::strerror(errno);
    return result;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    result.error = std::string("cannot listen on port ") + std::to_string(port) + ": " + std::strerror(errno);
    return result;
  }
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !set_non_blocking(fd)) {
    result.error = std::string("cannot prepare the listening socket: ") + std::strerror(errno);
    return result;
  }
  result.port = ntohs(addr.sin_port);
  result.socket = std::move(s);
  return result;
}

Socket accept_connection(const Socket& listener) {
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? Socket() : Socket(fd);
}

IoStatus receive_some(const Socket& socket, char* buffer, std::size_t size, std::size_t& received) {
  received = 0;
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), buffer, size, 0);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return IoStatus::ok;
    }
    if (n == 0) return IoStatus::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::would_block;
    return IoStatus::failed;
  }
}

bool send_all(const Socket& socket, std::string_view data, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    const ssize_t n = ::send(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int left = remaining_ms(deadline);
      if (left == 0) return false;
      pollfd p{fd_of(socket), POLLOUT, 0};
      if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

void shutdown_send(const Socket& socket) {
  if (socket.valid()) ::shutdown(fd_of(socket), SHUT_WR);
}

bool wait_readable(const std::vector<const Socket*>& sockets, std::vector<char>& ready,
                   std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = {fd_of(*sockets[i]), POLLIN, 0};
  ready.assign(sockets.size(), 0);
  const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, timeout.count())));
  if (n < 0) return errno == EINTR;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready[i] = 1;
  }
  return true;
}

}  // namespace kestrel::platform
