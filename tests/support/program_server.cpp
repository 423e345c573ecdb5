#include "tests/support/program_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "backend/core/read_file.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::testing {

std::pair<core::ChildProcess, int> start_api_server(const std::filesystem::path& log) {
  using namespace std::chrono_literals;
  core::ProcessOptions options;
  options.err = core::ProcessOptions::file(log);
  core::ChildProcess child = core::hidden_popen({brio_exe(), "--serve-api"}, options);
  const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    std::smatch match;
    const std::string text = core::read_file(log).value_or("");
    if (std::regex_search(text, match, listening)) return {std::move(child), std::stoi(match[1])};
    if (child.poll()) break;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the API server did not start: " << core::read_file(log).value_or("");
  child.kill();
  child.wait(5s);
  return {std::move(child), 0};
}

}  // namespace tikro::testing
