// Device identity: which address is reported.
#include "identity/device.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(DeviceIp, UsableAddresses) {
  struct Case {
    const char* text;
    bool usable;
  };
  const Case kCases[] = {
      {"192.168.1.20", true}, {"10.8.0.2", true},      {"127.0.1.1", true},  {"", false},
      {"0.0.0.0", false},     {"127.0.0.1", false},    {"169.254.3.4", false}, {"169.2540.1.1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_usable_ipv4(c.text), c.usable);
  }
}

// The cases give the order: a usable routed address first, then the first usable host address.
// Failing both, the routed text is returned even when unusable, and the result is empty when the
// route is empty too.
TEST(DeviceIp, RoutedAddressFirstThenHostNameThenWhatever) {
  struct Case {
    const char* name;
    std::string routed;
    std::vector<std::string> host;
    std::string expected;
  };
  const Case kCases[] = {
      {"routed address wins over the host name's", "10.8.0.2", {"192.168.1.20"}, "10.8.0.2"},
      {"no route: first usable host address", "", {"127.0.0.1", "169.254.1.1", "192.168.1.20", "192.168.1.21"},
       "192.168.1.20"},
      {"unusable route and host: the route's text", "169.254.9.9", {"127.0.0.1"}, "169.254.9.9"},
      {"nothing at all", "", {"127.0.0.1"}, ""},
      {"loopback route, no host addresses", "127.0.0.1", {}, "127.0.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_device_ip(c.routed, c.host), c.expected);
  }
}

}  // namespace
}  // namespace kestrel
