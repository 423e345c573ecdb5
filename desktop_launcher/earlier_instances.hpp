#pragma once
// Stopping earlier instances of this program before a launcher starts its own
// servers, so that ports, database and secrets are not held by an old run.
//
// The lister names the running instances by process id; the stopper ends a
// process together with its whole tree. Both are interfaces so that tests
// can drive the stopping rules without touching real processes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_launcher/launcher_log.hpp"

namespace tikro::launcher {

class InstanceLister {
 public:
  virtual ~InstanceLister() = default;
  // The process ids of the running instances; throws when they cannot be
  // listed.
  virtual std::vector<pid_t> list() = 0;
};

class InstanceStopper {
 public:
  virtual ~InstanceStopper() = default;
  // Ends the process and every process below it; throws on failure.
  virtual void stop_tree(pid_t pid) = 0;
};

// The file of the running program, as /proc/self/exe names it (without the
// " (deleted)" mark of a file replaced while the program runs).
std::filesystem::path running_executable();

// Whether the process is gone or a zombie (read from /proc).
bool process_ended(pid_t pid);

// Linux: the live processes of one user whose executable, read from
// /proc/{pid}/exe, is exactly the given program file (an instance whose
// file was replaced by an update still counts). Only that file is matched,
// never merely its name, so another installation or build is left alone.
class ProcInstanceLister final : public InstanceLister {
 public:
  // By default: the running program and the real user of this process.
  ProcInstanceLister();
  ProcInstanceLister(std::filesystem::path executable, uid_t uid);
  std::vector<pid_t> list() override;

 private:
  std::filesystem::path executable_;
  uid_t uid_;
};

// Linux: SIGKILL to the process and to its descendants of the same user
// (collected from /proc before the first signal), then waits up to `limit`
// until each has ended (a zombie counts as ended).
class ProcTreeStopper final : public InstanceStopper {
 public:
  explicit ProcTreeStopper(std::chrono::milliseconds limit = std::chrono::seconds(8));
  void stop_tree(pid_t pid) override;

 private:
  std::chrono::milliseconds limit_;
};

// Stops every listed process except `self`; a failure is logged and the
// others are still stopped; a listing that fails stops nothing. Returns the
// ids it stopped.
std::vector<pid_t> stop_earlier_instances(InstanceLister& lister, InstanceStopper& stopper, pid_t self,
                                          const LogSink& log);

}  // namespace tikro::launcher
