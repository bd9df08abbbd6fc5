// Machine identity on Linux: the host name, socket addresses and the
// installation's machine id.
#include "platform/device.h"

#include <cstdint>
#include <optional>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"

namespace kestrel::platform {
namespace {

// Dotted-decimal text of the address; an empty string when inet_ntop fails.
std::string ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "";
  return text;
}

}  // namespace

std::optional<std::string> computer_name() {
  char name[256] = {};
  // One byte is held back in a zeroed array, so the name stays terminated even when gethostname
  // truncates it without a terminator; an empty name counts as none.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

std::string route_source_ipv4(const char* ipv4, unsigned short port) {
  std::string result;
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) return result;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  // Text that is not dotted IPv4 fails inet_pton, and the result stays empty.
  if (inet_pton(AF_INET, ipv4, &target.sin_addr) == 1 &&
      connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // After the connect the socket is bound to the local address of the chosen route, which
    // getsockname reads back.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) result = ipv4_text(local.sin_addr);
  }
  close(s);
  return result;
}

std::vector<std::string> host_name_ipv4_addresses() {
  std::vector<std::string> out;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for one socket type gives one entry per address rather than one per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    out.push_back(ipv4_text(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
  }
  freeaddrinfo(list);
  return out;
}

std::string machine_id() {
  // The installation's stable id, written once by systemd-machine-id-setup
  // or the installer: 32 lower-case hex digits and a line feed.
  const std::optional<std::string> text = read_file("/etc/machine-id", SIZE_MAX);
  if (!text || text->empty()) return "";
  // Keeps the first line; without a line feed, find gives npos and substr takes the whole text.
  // Trailing carriage returns, spaces and tabs are then trimmed.
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace kestrel::platform
