#pragma once
// Keeps the launcher's servers running while its window is open.
//
// A child that exits is started again: at once the first time, then after a
// pause that doubles from `timings.restart_first_delay` up to
// `timings.restart_max_delay`; a child that had run for
// `timings.restart_stable_run` starts the series over. Each exit is logged as
//   "Proceso {kind}/{mode} termino pid={pid} returncode={code}; se reinicia ahora"
//   "Proceso {kind}/{mode} termino pid={pid} returncode={code}; se reinicia en {ms} ms"
// and each start by the child starter.
//
// The setup API server ends by itself once the store administrator is
// registered, after starting a POS API server of its own. When the setup
// server ends and `hooks.store_is_set_up` says so, the supervisor goes on in
// the POS role: it watches the POS server the setup server started (found
// by `hooks.running_pos_server`) and starts its own POS API server when that
// one ends, or at once when there is none.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_launcher/child_servers.hpp"
#include "desktop_launcher/launch_options.hpp"
#include "desktop_launcher/launcher_log.hpp"

namespace tikro::launcher {

struct SupervisorHooks {
  // Whether the store now has its administrator (the POS role).
  std::function<bool()> store_is_set_up = [] { return false; };
  // A running POS API server of this data root that the launcher did not start.
  std::function<std::optional<pid_t>()> running_pos_server = [] { return std::nullopt; };
};

// The pause before restart number `restart` (0 for the first) of a child.
std::chrono::milliseconds restart_delay(int restart, const LaunchTimings& timings);

class ChildSupervisor {
 public:
  ChildSupervisor(ChildStarter& starter, SupervisorHooks hooks, const LaunchTimings& timings, LogSink log);
  ~ChildSupervisor();
  ChildSupervisor(const ChildSupervisor&) = delete;
  ChildSupervisor& operator=(const ChildSupervisor&) = delete;

  // Starts a child now; throws when it cannot be started. Before watch() or
  // after stop_watching() only.
  void start_child(const std::string& kind, const std::string& mode);
  // Watches the children on a thread of its own until stop_watching().
  void watch();
  // Ends the watch; no child is started any more. Safe to call twice.
  void stop_watching();
  // The children started so far (the ones now running, and the ended ones
  // whose restart is still due); only while not watching.
  std::vector<StartedChild>& children() { return children_; }

 private:
  struct Watch {
    int restarts = 0;                                 // in the current series
    std::chrono::steady_clock::time_point started;    // of the current process
    std::optional<std::chrono::steady_clock::time_point> restart_at;
    std::optional<pid_t> adopted;                     // a POS server the setup server started
  };

  void run();
  void check(std::size_t index, std::chrono::steady_clock::time_point now);
  void schedule_restart(std::size_t index, std::chrono::steady_clock::time_point now, const std::string& ended);

  ChildStarter& starter_;
  SupervisorHooks hooks_;
  LaunchTimings timings_;
  LogSink log_;
  std::vector<StartedChild> children_;
  std::vector<Watch> watches_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tikro::launcher
