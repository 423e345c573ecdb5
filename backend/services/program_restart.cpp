/*
 * Implements the restarter declared in the header. Its state (command factory, starter, delay and
 * the under-way flag) sits behind a shared pointer, so the detached thread that performs the
 * restart keeps that state alive by itself. request() claims the flag, and then the thread waits
 * out the delay, builds the command and hands it to the starter. Only a start that throws clears
 * the flag again.
 */
#include "backend/services/program_restart.hpp"

#include <atomic>
#include <exception>
#include <thread>

#include "backend/core/error.hpp"
#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/process.hpp"

namespace tikro::services {

struct ProgramRestarter::State {
  std::function<RestartCommand()> command;
  Starter start;
  std::chrono::milliseconds delay;
  // Set by request() and cleared only when the start throws. After a successful start it stays
  // set, so any later request in this process is refused.
  std::atomic<bool> under_way{false};
};

RestartCommand program_restart_command(const std::filesystem::path& executable,
                                       const std::filesystem::path& data_root) {
  return {{executable.string()}, data_root};
}

void start_restart_command(const RestartCommand& command) {
  core::ProcessOptions options;
  options.cwd = command.working_folder;
  // Its own group: stopping this instance's group must not stop its successor.
  options.new_process_group = true;
  auto child = core::hidden_popen(command.argv, options);
  core::log_info("program restart started pid=" + std::to_string(child.pid()));
}

ProgramRestarter::ProgramRestarter(std::function<RestartCommand()> command, Starter start,
                                   std::chrono::milliseconds delay)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->start = std::move(start);
  state_->delay = delay;
}

void ProgramRestarter::enable(Starter start) { state_->start = std::move(start); }

bool ProgramRestarter::enabled() const { return static_cast<bool>(state_->start); }

void ProgramRestarter::request() {
  if (!enabled()) throw std::logic_error("the program restart is not enabled in this process");
  bool idle = false;
  // The compare-exchange turns false into true in one atomic step. Of two simultaneous requests,
  // exactly one claims the restart; the other finds true and is refused.
  if (!state_->under_way.compare_exchange_strong(idle, true)) core::refuse(kPosRestartInProgress);
  // The lambda holds its own copy of the shared pointer, so the detached thread still has valid
  // state if the restarter goes away first.
  std::thread([state = state_] {
    std::this_thread::sleep_for(state->delay);
    try {
      state->start(state->command());
    } catch (const std::exception& error) {
      core::log_error(std::string("program restart could not be started: ") + error.what());
      state->under_way = false;
    }
  }).detach();
}

ProgramRestarter& program_restarter() {
  static ProgramRestarter restarter(
      [] { return program_restart_command(core::executable_path(), core::data_root()); }, nullptr);
  return restarter;
}

}  // namespace tikro::services
