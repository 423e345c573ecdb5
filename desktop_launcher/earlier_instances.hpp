#pragma once
// Stopping earlier instances of this program before a launcher starts its own
// servers, so that ports, database and secrets are not held by an old run.
//
// The lister reports the processes in a task-list form: one CSV row per
// process, image name first and process id second; a listing that found
// nothing may consist of a line beginning with "INFO:". The stopper ends a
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
  // The listing; an empty text when listing failed.
  virtual std::string list() = 0;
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
  std::string list() override;
  // The process ids the listing holds.
  std::vector<pid_t> pids() const;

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

// The process ids of a listing: rows with fewer than two fields, rows whose
// first field begins with "INFO:" (any case) and rows whose second field is
// not a whole number are skipped.
std::vector<pid_t> parse_instance_listing(std::string_view listing);

// Stops every listed process except `self`; a failure is logged and the
// others are still stopped. Returns the ids it stopped.
std::vector<pid_t> stop_earlier_instances(InstanceLister& lister, InstanceStopper& stopper, pid_t self,
                                          const LogSink& log);

}  // namespace tikro::launcher
