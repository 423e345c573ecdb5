/*
 * Starts the built program's API server with its standard error written to the log file, and waits
 * up to 60 s for its port announcement.
 */
#include "tests/support/program_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "backend/core/read_file.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::testing {

std::pair<core::ChildProcess, int> start_api_server(const std::filesystem::path& log) {
  using namespace std::chrono_literals;
  core::ProcessOptions options;
  options.err = core::ProcessOptions::file(log);
  core::ChildProcess child = core::hidden_popen({brio_exe(), "--serve-api"}, options);
  if (const int port = wait_for_listening_port(log, child, 60s)) return {std::move(child), port};
  ADD_FAILURE() << "the API server did not start: " << core::read_file(log).value_or("");
  // A server that never announced its port is killed and waited for (up to 5 s) before port 0 is
  // returned.
  child.kill();
  child.wait(5s);
  return {std::move(child), 0};
}

}  // namespace tikro::testing
