// Machine identity on Windows: the computer name, Winsock addresses and the
// registry's machine GUID.
#include "platform/device.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

// Winsock for the life of one lookup (start-up and clean-up are counted by
// the system, so other threads' sockets are not disturbed).
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    // Version 2.2 is asked for; on failure ok_ stays false and the destructor skips WSACleanup, so
    // start-up and clean-up stay paired.
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

std::string ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "";
  return text;
}

}  // namespace

std::optional<std::string> computer_name() {
  // A 16-character buffer; a name that does not fit makes GetComputerNameW fail and no name is
  // returned. On success size is the length without the NUL.
  wchar_t name[16] = {};
  DWORD size = 16;
  if (!GetComputerNameW(name, &size)) return std::nullopt;
  return wide_to_utf8(std::wstring(name, size));
}

// Connecting a UDP socket sends no packet but makes the system pick a route and a local address
// for it, which getsockname then reads. An empty string means Winsock, the socket, the address
// text or the connection failed.
std::string route_source_ipv4(const char* ipv4, unsigned short port) {
  WinsockSession winsock;
  if (!winsock.ok()) return "";
  std::string result;
  const SocketHandle socket_handle(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!socket_handle) return result;
  const SOCKET s = socket_handle.get();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4, &target.sin_addr) == 1 &&
      connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) result = ipv4_text(local.sin_addr);
  }
  return result;
}

std::vector<std::string> host_name_ipv4_addresses() {
  std::vector<std::string> out;
  WinsockSession winsock;
  if (!winsock.ok()) return out;
  char host[256] = {};
  if (gethostname(host, sizeof host) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return out;
  // Only IPv4 entries carrying an address are kept, in the order getaddrinfo returns them; one
  // that inet_ntop cannot format is kept as an empty string.
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    out.push_back(ipv4_text(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
  }
  freeaddrinfo(list);
  return out;
}

std::string machine_id() {
  // An empty string stands for a value that could not be read.
  const auto guid = read_registry_sz(RegistryHive::local_machine, L"SOFTWARE\\Microsoft\\Cryptography",
                                     L"MachineGuid", 256);
  return guid ? wide_to_utf8(*guid) : "";
}

}  // namespace kestrel::platform
