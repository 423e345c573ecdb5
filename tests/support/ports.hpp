#pragma once
// Loopback ports for tests that start servers: free ones to hand to a
// program, and the one a started program announces in its log.
#include <chrono>
#include <filesystem>
#include <vector>

#include "backend/core/process.hpp"

namespace tikro::testing {

// `count` distinct loopback ports that were free a moment ago (all bound at
// once, then released).
std::vector<int> free_ports(std::size_t count);
int free_port();

// Waits until the log at `log` holds the server's "listening on
// 127.0.0.1:PORT" line and answers PORT; 0 when `child` ended first or
// `limit` passed.
int wait_for_listening_port(const std::filesystem::path& log, core::ChildProcess& child,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tikro::testing
