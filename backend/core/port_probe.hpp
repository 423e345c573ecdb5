#pragma once
// Whether a TCP server is listening: one connection attempt with a time
// limit, closed again at once without sending anything.
#include <chrono>
#include <string>

namespace tikro::core {

// True when a connection to `host` (a numeric IPv4 or IPv6 address) at
// `port` is accepted within `limit`. A refused, timed-out or unreachable
// attempt, and an address that does not parse, answer false.
bool accepts_connection(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace tikro::core
