// Windows Sockets 2.
#include "platform/net.h"

#include <algorithm>
#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/unicode.h"
#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

SOCKET sock_of(const Socket& s) { return static_cast<SOCKET>(s.handle()); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

// Wine has no system message for most socket errors: the common ones here.
const char* known_error(int code) {
  switch (code) {
    case WSAEADDRINUSE: return "the address is already in use";
    case WSAEACCES: return "permission denied";
    case WSAEADDRNOTAVAIL: return "the address is not available";
    case WSAEMFILE: return "too many open sockets";
    case WSAENOBUFS: return "no buffer space available";
    default: return nullptr;
  }
}

std::string error_text(int code) {
  if (const char* known = known_error(code)) return std::string(known) + " (error " + std::to_string(code) + ")";
  LocalMemory raw;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(raw.receive()), 0, nullptr);
  std::wstring text = (n > 0 && raw) ? std::wstring(static_cast<const wchar_t*>(raw.get()), n) : std::wstring();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  std::string out = wide_to_utf8(text);
  if (!out.empty()) out += ' ';
  out += "(error " + std::to_string(code) + ")";
  return out;
}

bool set_non_blocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

bool net_startup() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

void Socket::close() {
  if (handle_ != kInvalid) {
    closesocket(static_cast<SOCKET>(handle_));
    handle_ = kInvalid;
  }
}

ListenResult listen_tcp(std::uint16_t port) {
  ListenResult result;
  const SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (raw == INVALID_SOCKET) {
    result.error = "cannot create a socket: " + error_text(WSAGetLastError());
    return result;
  }
  Socket s(static_cast<std::intptr_t>(raw));
  // No other program may bind the same port while the panel listens (the
  // default lets a socket with SO_REUSEADDR take it over).
  BOOL on = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    result.error = "cannot bind port " + std::to_string(port) + ": " + error_text(WSAGetLastError());
    return result;
  }
  if (::listen(raw, SOMAXCONN) != 0) {
    result.error = "cannot listen on port " + std::to_string(port) + ": " + error_text(WSAGetLastError());
    return result;
  }
  int len = sizeof addr;
  if (getsockname(raw, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !set_non_blocking(raw)) {
    result.error = "cannot prepare the listening socket: " + error_text(WSAGetLastError());
    return result;
  }
  result.port = ntohs(addr.sin_port);
  result.socket = std::move(s);
  return result;
}

Socket accept_connection(const Socket& listener) {
  const SOCKET raw = ::accept(sock_of(listener), nullptr, nullptr);
  if (raw == INVALID_SOCKET) return Socket();
  Socket s(static_cast<std::intptr_t>(raw));
  if (!set_non_blocking(raw)) return Socket();
  return s;
}

IoStatus receive_some(const Socket& socket, char* buffer, std::size_t size, std::size_t& received) {
  received = 0;
  const int n = ::recv(sock_of(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (n > 0) {
    received = static_cast<std::size_t>(n);
    return IoStatus::ok;
  }
  if (n == 0) return IoStatus::closed;
  return WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::would_block : IoStatus::failed;
}

bool send_all(const Socket& socket, std::string_view data, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int n = ::send(sock_of(socket), data.data(), chunk, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      const int left = remaining_ms(deadline);
      if (left == 0) return false;
      WSAPOLLFD p{sock_of(socket), POLLWRNORM, 0};
      if (WSAPoll(&p, 1, left) == SOCKET_ERROR) return false;
      continue;
    }
    return false;
  }
  return true;
}

void shutdown_send(const Socket& socket) {
  if (socket.valid()) ::shutdown(sock_of(socket), SD_SEND);
}

bool wait_readable(const std::vector<const Socket*>& sockets, std::vector<char>& ready,
                   std::chrono::milliseconds timeout) {
  if (sockets.empty()) {
    ready.clear();
    Sleep(static_cast<DWORD>(std::max<long long>(0, timeout.count())));
    return true;
  }
  std::vector<WSAPOLLFD> fds(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = {sock_of(*sockets[i]), POLLRDNORM, 0};
  ready.assign(sockets.size(), 0);
  const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()),
                        static_cast<int>(std::max<long long>(0, timeout.count())));
  if (n == SOCKET_ERROR) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) ready[i] = 1;
  }
  return true;
}

}  // namespace kestrel::platform
