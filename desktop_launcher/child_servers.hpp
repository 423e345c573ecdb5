#pragma once
// The two server children of the launcher: "api" (--serve-api) and "screen"
// (--serve-screen), each started in a role ("pos" or "activation").
//
// A child runs the program's own executable hidden in a process group of its
// own, with the launcher's environment plus TIKRO_MODE = the role and
// TIKRO_DATA_DIR = the data root, standard input on the null device, and
// standard output and error appended to local/logs/{kind}-{mode}.log.
// When this process has prepared the encrypted database, the child gets its
// page key instead (encrypted_sqlite.hpp) on standard input, announced by
// kPageKeyOnInput = "1" in its environment, so that it need not derive it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/core/process.hpp"
#include "desktop_launcher/launch_options.hpp"
#include "desktop_launcher/launcher_log.hpp"

namespace tikro::launcher {

inline constexpr const char* kPageKeyOnInput = "TIKRO_PAGE_KEY_ON_STDIN";

struct StartedChild {
  std::string kind;
  std::string mode;
  core::ChildProcess process;
};

class ChildStarter {
 public:
  virtual ~ChildStarter() = default;
  // Starts the child; throws when it cannot be started.
  virtual core::ChildProcess start(const std::string& kind, const std::string& mode) = 0;
};

class HiddenChildStarter final : public ChildStarter {
 public:
  // `folder` is the children's working folder.
  HiddenChildStarter(std::filesystem::path executable, std::filesystem::path data_root, std::filesystem::path folder,
                     LogSink log);
  core::ChildProcess start(const std::string& kind, const std::string& mode) override;

 private:
  std::filesystem::path executable_;
  std::filesystem::path data_root_;
  std::filesystem::path folder_;
  LogSink log_;
};

// "{kind}-{mode}.log"
std::string child_log_name(const std::string& kind, const std::string& mode);

// Asks every child that still runs to terminate, gives them together
// `timings.children_grace` (each at least `timings.child_min_wait`) to end,
// then kills the ones left and waits `timings.child_kill_wait` for each.
void stop_children(std::vector<StartedChild>& children, const LaunchTimings& timings);

}  // namespace tikro::launcher
