#pragma once
// The restart of the program from the settings screen: the program's own
// executable started again without arguments (the launcher role, which
// stops the running instance and starts its servers anew), hidden, in a
// process group of its own, with the data folder as working folder, one
// second after the request was answered.
//
// One restart at a time: while one is under way (scheduled, or started and
// waiting to be replaced), another request is refused with
// kPosRestartInProgress, so two requests never start two programs. A start
// that fails is logged and frees the way for another request.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::services {

inline constexpr std::string_view kPosRestartInProgress = "pos_restart_in_progress";
inline constexpr const char* kPosRestartRequested = "Reinicio del POS solicitado.";
inline constexpr std::chrono::milliseconds kPosRestartDelay{1000};

struct RestartCommand {
  std::vector<std::string> argv;
  std::filesystem::path working_folder;
};

// `executable` alone, in `data_root`.
RestartCommand program_restart_command(const std::filesystem::path& executable,
                                       const std::filesystem::path& data_root);
// Starts the command hidden and returns at once; throws when it cannot.
void start_restart_command(const RestartCommand& command);

class ProgramRestarter {
 public:
  using Starter = std::function<void(const RestartCommand&)>;

  // Without `start` the restarter is disabled (see enable()).
  ProgramRestarter(std::function<RestartCommand()> command, Starter start = start_restart_command,
                   std::chrono::milliseconds delay = kPosRestartDelay);

  // Called once before requests are served.
  void enable(Starter start = start_restart_command);
  bool enabled() const;

  // Schedules the start on a thread of its own after the delay; refuses
  // kPosRestartInProgress while one is under way.
  void request();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process's restarter: this executable (/proc/self/exe) in the data
// root; disabled until the API server's entry enables it.
ProgramRestarter& program_restarter();

}  // namespace tikro::services
