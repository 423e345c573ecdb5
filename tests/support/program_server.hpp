#pragma once
// The real program's API server as a child of the test: started with the
// test's current environment, found by its "listening on" line.
#include <filesystem>
#include <utility>

#include "backend/core/process.hpp"

namespace tikro::testing {

// Starts `TIKRO-Brio --serve-api` writing its log to `log`; the process and
// its port, 0 (with a test failure) when it did not start within a minute.
std::pair<core::ChildProcess, int> start_api_server(const std::filesystem::path& log);

}  // namespace tikro::testing
