/*
 * Starts the launcher's server children and stops them. For each start, HiddenChildStarter works
 * out the log file, working folder, environment overrides and standard input, runs the executable
 * with --serve-{kind} through core::hidden_popen, and logs the pid. stop_children runs in two
 * passes, so every child is asked to end before any waiting begins, and they all share one grace
 * deadline.
 */
#include "desktop_launcher/child_servers.hpp"

#include <algorithm>
#include <utility>

#include "backend/database/encrypted_sqlite.hpp"

namespace tikro::launcher {

namespace fs = std::filesystem;

HiddenChildStarter::HiddenChildStarter(fs::path executable, fs::path data_root, fs::path folder, LogSink log)
    : executable_(std::move(executable)), data_root_(std::move(data_root)), folder_(std::move(folder)),
      log_(std::move(log)) {}

std::string child_log_name(const std::string& kind, const std::string& mode) { return kind + "-" + mode + ".log"; }

core::ChildProcess HiddenChildStarter::start(const std::string& kind, const std::string& mode) {
  const fs::path log_file = data_root_ / "local" / "logs" / child_log_name(kind, mode);
  core::ProcessOptions options;
  options.cwd = folder_;
  std::vector<std::pair<std::string, std::string>> overrides{{"TIKRO_MODE", mode},
                                                              {"TIKRO_DATA_DIR", data_root_.string()}};
  options.in = core::ProcessOptions::null_device();
  // Only when a page key is handed over is the null-device input replaced: the key becomes the
  // child's input text, and the environment flag tells the child to read it.
  if (auto key = db::page_key_hand_over()) {
    overrides.emplace_back(kPageKeyOnInput, "1");
    options.in = core::ProcessOptions::input_text(std::move(*key));
  }
  options.env = core::current_environment_with(overrides);
  options.out = core::ProcessOptions::file(log_file);
  options.err = core::ProcessOptions::file(log_file);
  core::ChildProcess child = core::hidden_popen({executable_.string(), "--serve-" + kind}, std::move(options));
  log_("Proceso " + kind + "/" + mode + " iniciado pid=" + std::to_string(child.pid()) + " cwd=" + folder_.string());
  return child;
}

void stop_children(std::vector<StartedChild>& children, const LaunchTimings& timings) {
  for (auto& child : children) {
    // poll returns a code only for a child that has ended, so only running children are asked to
    // terminate.
    if (!child.process.poll()) child.process.terminate();
  }
  const auto deadline = std::chrono::steady_clock::now() + timings.children_grace;
  for (auto& child : children) {
    // left turns negative once the shared deadline has passed. The max with child_min_wait still
    // gives each later child a short wait; for example, a child reached after the grace period is
    // over gets exactly child_min_wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (child.process.wait(std::max(left, timings.child_min_wait))) continue;
    child.process.kill();
    child.process.wait(timings.child_kill_wait);
  }
}

}  // namespace tikro::launcher
