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
  // A known code gives its fixed text plus the number, as in "permission denied (error 10013)";
  // any other code gets the system's message for it.
  if (const char* known = known_error(code)) return std::string(known) + " (error " + std::to_string(code) + ")";
  LocalMemory raw;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(raw.receive()), 0, nullptr);
  std::wstring text = (n > 0 && raw) ? std::wstring(static_cast<const wchar_t*>(raw.get()), n) : std::wstring();
  // System messages end in a period and a line break; trailing periods, spaces, CR and LF are cut
  // so the number can follow, and a code with no message gives just "(error N)".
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
  // WSAStartup runs once per process however many threads call, and its outcome is kept for every
  // later call; nothing here calls WSACleanup.
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

void Socket::close() {
  // Resetting to kInvalid makes a second close do nothing.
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
  // From here on the Socket owns the handle, so each early return below closes it.
  Socket s(static_cast<std::intptr_t>(raw));
  // No other program may bind the same port while the panel listens (the
  // default lets a socket with SO_REUSEADDR take it over).
  BOOL on = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // INADDR_ANY accepts connections on every local interface.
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
  // With port 0 the system picks the port, and getsockname reads back the one chosen, which
  // result.port reports; non-blocking mode makes later calls on the socket return at once instead
  // of waiting.
  if (getsockname(raw, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !set_non_blocking(raw)) {
    result.error = "cannot prepare the listening socket: " + error_text(WSAGetLastError());
    return result;
  }
  result.port = ntohs(addr.sin_port);
  result.socket = std::move(s);
  return result;
}

}  // namespace kestrel::platform
