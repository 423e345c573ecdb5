/*
 * Finds an IPv4 address of this machine that other machines can reach. local_ipv4 first asks the
 * probe's route lookup, then falls back to resolving the host name and taking the first result
 * that is not loopback. The probe is three callables, so the system calls can be swapped out.
 * system_local_address_probe supplies the real ones.
 */
#include "backend/services/local_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend/core/host_name.hpp"

namespace tikro::services {
namespace {

// A public address; connecting a UDP socket only picks the route to it.
constexpr const char* kRouteProbeAddress = "8.8.8.8";
constexpr int kRouteProbePort = 80;

std::optional<std::string> ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  // The buffer holds the longest dotted form plus its terminator; a conversion failure gives
  // nullopt.
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

bool is_loopback(const std::string& address) { return address.starts_with("127."); }

std::optional<std::string> system_route_address() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::nullopt;
  std::optional<std::string> found;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kRouteProbePort);
  ::inet_pton(AF_INET, kRouteProbeAddress, &target.sin_addr);
  // Connecting a UDP socket sends no packet; it only makes the kernel choose a local address for
  // that route.
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    // An all-zero address means none was bound, so it counts as not found.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.sin_addr.s_addr != 0) {
      found = ipv4_text(own.sin_addr);
    }
  }
  ::close(socket);
  return found;
}

std::vector<std::string> system_resolve_host(const std::string& host) {
  std::vector<std::string> addresses;
  if (host.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return addresses;
  for (addrinfo* it = results; it != nullptr; it = it->ai_next) {
    // The family check guards the cast to sockaddr_in below.
    if (it->ai_family != AF_INET) continue;
    if (auto text = ipv4_text(reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr)) {
      addresses.push_back(*text);
    }
  }
  ::freeaddrinfo(results);
  return addresses;
}

}  // namespace

LocalAddressProbe system_local_address_probe() {
  return {system_route_address, core::host_name, system_resolve_host};
}

std::optional<std::string> local_ipv4(const LocalAddressProbe& probe) {
  // Any probe member may be empty and is then skipped; an empty string from the route lookup also
  // falls through.
  if (probe.route_address) {
    if (auto address = probe.route_address(); address && !address->empty()) return address;
  }
  if (probe.host_name && probe.resolve_host) {
    // A loopback address (Debian maps the host name to 127.0.1.1) is no
    // address another machine can call.
    for (const auto& address : probe.resolve_host(probe.host_name())) {
      if (!address.empty() && !is_loopback(address)) return address;
    }
  }
  return std::nullopt;
}

}  // namespace tikro::services
