#pragma once
// The IPv4 address through which this computer reaches other machines: the
// address a phone on the shop's network uses to call the API and the screen
// gateway. Found, in this order, by
//   1. the route: a UDP socket connected to a public address on port 80 (no
//      datagram is sent) and its own address read back;
//   2. the addresses the computer's host name resolves to (the first IPv4
//      one that is not a loopback address);
// and nothing when neither gives one. Both steps are functions of a probe so
// that tests do not depend on the machine's network.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tikro::services {

inline constexpr const char* kLoopbackAddress = "127.0.0.1";

struct LocalAddressProbe {
  // Step 1: the socket's own IPv4 address, or nothing when there is no route.
  std::function<std::optional<std::string>()> route_address;
  // The host name and the IPv4 addresses it resolves to (empty when none).
  std::function<std::string()> host_name;
  std::function<std::vector<std::string>(const std::string& host)> resolve_host;
};

// The probe of this machine (sockets, gethostname, getaddrinfo).
LocalAddressProbe system_local_address_probe();

// Steps 1 and 2.
std::optional<std::string> local_ipv4(const LocalAddressProbe& probe);

}  // namespace tikro::services
