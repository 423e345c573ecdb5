#pragma once
#include <string_view>

namespace tikro::api {

// Which peers count as this machine. The screen gateway trusts the loopback
// addresses "127.0.0.1" and "::1"; the set-up routes take the name
// "localhost" as well. Exact text only: no other 127.x address, no mapped
// IPv6 form, no other spelling.
enum class LocalPeerRule { kLoopbackAddresses, kLoopbackAddressesOrLocalhost };
bool is_local_peer(std::string_view remote_addr, LocalPeerRule rule);

}  // namespace tikro::api
