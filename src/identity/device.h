// The device a report comes from: its local IPv4 address and its hardware id.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// The IPv4 address of the interface that routes towards the internet, else
// the first usable address of the host name, else whatever the first
// attempt gave (possibly ""). Never fails.
std::string get_device_ip();

// The installation's machine id (Windows: MachineGuid; Linux:
// /etc/machine-id), or "".
std::string get_device_hwid();

// Not empty, not 0.0.0.0, not 127.0.0.1, not link-local (169.254.*).
bool is_usable_ipv4(const std::string& text);

// The choice get_device_ip makes between the routed address and the host
// name's addresses.
std::string choose_device_ip(const std::string& routed, const std::vector<std::string>& host_addresses);

}  // namespace kestrel
