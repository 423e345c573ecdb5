/*
 * Tells whether a peer address is this machine, by exact comparison of its text.
 */
#include "backend/api/local_peer.hpp"


namespace tikro::api {

bool is_local_peer(std::string_view remote_addr, LocalPeerRule rule) {
  if (remote_addr == "127.0.0.1" || remote_addr == "::1") return true;
  return rule == LocalPeerRule::kLoopbackAddressesOrLocalhost && remote_addr == "localhost";
}

}  // namespace tikro::api
