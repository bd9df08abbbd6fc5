// What identifies this machine: its name, the IPv4 addresses it would use,
// its installation id.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::platform {

// The computer name (Windows: GetComputerNameW into 16 characters, so a
// longer name is none; Linux: the host name). UTF-8.
std::optional<std::string> computer_name();

// The local IPv4 address the system would send from towards `ipv4:port`,
// learned by connecting a datagram socket (which sends nothing); "" when the
// socket cannot be created or connected.
std::string route_source_ipv4(const char* ipv4, unsigned short port);

// The IPv4 addresses of the machine's own host name, in resolver order.
std::vector<std::string> host_name_ipv4_addresses();

// The installation id: the MachineGuid of the Windows registry (64-bit view,
// a string value of at most 127 characters), /etc/machine-id on Linux; ""
// when there is none.
std::string machine_id();

}  // namespace kestrel::platform
