// Device identity.
#include "identity/device.h"

#include "platform/device.h"

namespace kestrel {

bool is_usable_ipv4(const std::string& text) {
  return !text.empty() && text != "0.0.0.0" && text != "127.0.0.1" && !text.starts_with("169.254.");
}

std::string choose_device_ip(const std::string& routed, const std::vector<std::string>& host_addresses) {
  if (is_usable_ipv4(routed)) return routed;
  for (const std::string& address : host_addresses) {
    if (is_usable_ipv4(address)) return address;
  }
  return routed;
}

std::string get_device_ip() {
  // Connecting a datagram socket sends nothing: it only makes the system
  // pick the interface it would use for a public address.
  const std::string routed = platform::route_source_ipv4("8.8.8.8", 80);
  if (is_usable_ipv4(routed)) return routed;
  return choose_device_ip(routed, platform::host_name_ipv4_addresses());
}

std::string get_device_hwid() { return platform::machine_id(); }

}  // namespace kestrel
