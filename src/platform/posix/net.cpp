// BSD sockets.
#include "platform/net.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::platform {
namespace {

bool set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  // The current status flags are read and O_NONBLOCK is added to them, so no other flag is lost;
  // false if either fcntl fails.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Sockets need no start-up step here, so this always succeeds.
bool net_startup() { return true; }

void Socket::close() {
  // The handle is reset to kInvalid, so a second close does nothing.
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
  // The listener accepts on every IPv4 interface.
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
  // getsockname reads back the port actually bound, which differs from the requested one when port
  // 0 lets the system pick a free port.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !set_non_blocking(fd)) {
    result.error = std::string("cannot prepare the listening socket: ") + std::strerror(errno);
    return result;
  }
  // result.port is this read-back port, converted from network byte order; the socket is handed
  // over only after every step succeeded.
  result.port = ntohs(addr.sin_port);
  result.socket = std::move(s);
  return result;
}

}  // namespace kestrel::platform
