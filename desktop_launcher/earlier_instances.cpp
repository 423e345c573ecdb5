/*
 * Reads /proc on Linux to find and stop processes. ProcInstanceLister walks every numeric /proc
 * entry. It keeps the live processes of one user whose exe link, stripped of a trailing "
 * (deleted)", equals the given file. ProcTreeStopper builds a parent-to-child map from each stat
 * file and collects a process's descendants. It sends SIGKILL to all of them, then waits on one
 * deadline until each has ended. stop_earlier_instances combines any lister and stopper and logs
 * failures per process. process_ended is the check both the waits and the listing use.
 */
#include "desktop_launcher/earlier_instances.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "backend/core/read_file.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<pid_t> whole_number(std::string_view text) {
  pid_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, overflow, zero and negative numbers give nothing, so "12a", "0" and
  // "self" are not process ids.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::vector<pid_t> proc_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  // A /proc that cannot be opened yields an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    if (auto pid = whole_number(entry.path().filename().string())) pids.push_back(*pid);
  }
  return pids;
}

// Fields of /proc/{pid}/stat after the command name: state and parent id.
struct ProcStat {
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  auto text = core::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name is in parentheses and may itself hold blanks or ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos || close + 4 > text->size()) return std::nullopt;
  ProcStat stat;
  stat.state = (*text)[close + 2];
  std::string_view rest(*text);
  rest.remove_prefix(close + 4);
  auto blank = rest.find(' ');
  auto parent = whole_number(rest.substr(0, blank));
  // A parent id that does not parse becomes 0.
  stat.parent = parent.value_or(0);
  return stat;
}

std::optional<uid_t> owner(pid_t pid) {
  struct stat info {};
  // The owner is the user that owns the /proc/{pid} directory.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

std::string executable_of(const std::string& process) {
  std::error_code ec;
  std::string target = fs::read_symlink("/proc/" + process + "/exe", ec).string();
  if (ec) return {};
  // The size check keeps a target that is nothing but the suffix as it is.
  if (target.size() > kDeletedSuffix.size() && target.ends_with(kDeletedSuffix)) {
    target.resize(target.size() - kDeletedSuffix.size());
  }
  return target;
}

}  // namespace

bool process_ended(pid_t pid) {
  auto stat = proc_stat(pid);
  // A stat that cannot be read counts as ended, as do the zombie 'Z' and dead 'X' states.
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

fs::path running_executable() {
  std::string self = executable_of("self");
  // executable_of gives empty text for every link it cannot read, so an empty name here would
  // match all of those processes.
  if (self.empty()) throw std::runtime_error("cannot read the program's own file name");
  return self;
}

ProcInstanceLister::ProcInstanceLister() : ProcInstanceLister(running_executable(), ::getuid()) {}

ProcInstanceLister::ProcInstanceLister(fs::path executable, uid_t uid)
    : executable_(std::move(executable)), uid_(uid) {}

std::vector<pid_t> ProcInstanceLister::list() {
  std::vector<pid_t> found;
  const std::string wanted = executable_.string();
  for (pid_t pid : proc_pids()) {
    // An owner that cannot be read compares unequal to any uid, so that process is skipped.
    if (owner(pid) != uid_ || process_ended(pid)) continue;
    if (executable_of(std::to_string(pid)) == wanted) found.push_back(pid);
  }
  return found;
}

ProcTreeStopper::ProcTreeStopper(std::chrono::milliseconds limit) : limit_(limit) {}

void ProcTreeStopper::stop_tree(pid_t root) {
  // Process ids 0 and below, init (1) and the caller itself are refused before any signal is sent.
  if (root <= 1 || root == ::getpid()) throw std::invalid_argument("refusing to stop process " + std::to_string(root));
  // An owner that cannot be read becomes (uid_t)-1, and descendants are compared against that
  // value.
  const uid_t uid = owner(root).value_or(static_cast<uid_t>(-1));
  // The whole parent map is taken before the first signal, so children reparented by the kills are
  // still collected.
  std::multimap<pid_t, pid_t> children;
  for (pid_t pid : proc_pids()) {
    if (auto stat = proc_stat(pid)) children.emplace(stat->parent, pid);
  }
  std::vector<pid_t> tree{root};
  // An index loop, since push_back during the walk may reallocate; each added process has its own
  // children added in turn.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) {
      // The calling process is left out even when it is a descendant of `root`.
      if (it->second != ::getpid() && owner(it->second) == uid) tree.push_back(it->second);
    }
  }
  for (pid_t pid : tree) {
    // Only a failure on the root throws; a process already gone (ESRCH) and failures on
    // descendants are passed over.
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH && pid == root) {
      throw std::system_error(errno, std::generic_category(), "kill " + std::to_string(pid));
    }
  }
  // One deadline for the whole tree: processes checked later get only what is left of limit_.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  for (pid_t pid : tree) {
    while (!process_ended(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("process " + std::to_string(pid) + " still running");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

std::vector<pid_t> stop_earlier_instances(InstanceLister& lister, InstanceStopper& stopper, pid_t self,
                                          const LogSink& log) {
  std::vector<pid_t> listed;
  try {
    listed = lister.list();
  } catch (const std::exception&) {
    // A listing that throws stops nothing and is not logged.
    listed.clear();
  }
  std::vector<pid_t> stopped;
  for (pid_t pid : listed) {
    // The caller's own id is skipped; other failures are logged per process and the loop goes on.
    if (pid == self) continue;
    try {
      stopper.stop_tree(pid);
      stopped.push_back(pid);
    } catch (const std::exception& error) {
      log("No se pudo cerrar instancia anterior de TIKRO pid=" + std::to_string(pid) + ": " + error.what());
    }
  }
  return stopped;
}

}  // namespace tikro::launcher
