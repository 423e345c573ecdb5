/*
 * Starts child programs with posix_spawn and tracks them until they are reaped. A SpawnPlan
 * gathers the file actions and attributes for one start. apply_streams adds the redirections and
 * working folder to it, and spawn then adds descriptor cleanup and signal resets before launching.
 * ChildProcess caches the exit code once waitpid reports it, so poll, wait and signal agree after
 * reaping. hidden_run_captured also drains standard output through a pipe while watching one
 * deadline.
 */
#include "backend/core/process.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tikro::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 9 yields -9; any other status gives -1.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  // The pointers stay valid only while `items` lives unchanged. The trailing nullptr terminates
  // the argv or envp array.
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnPlan() {
    if (input_reader_ >= 0) ::close(input_reader_);
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void redirect(int fd, ProcessOptions::Redirect& target) {
    const bool input = fd == STDIN_FILENO;
    switch (target.kind) {
      case ProcessOptions::Stream::Text:
        if (!input) throw std::invalid_argument("hidden process: text is for standard input only");
        feed_input(target.text);
        return;
      case ProcessOptions::Stream::Inherit:
        return;
      case ProcessOptions::Stream::Null:
        check(posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", input ? O_RDONLY : O_WRONLY, 0));
        return;
      case ProcessOptions::Stream::File:
        // An output file's folder is created first. A failure here is ignored and left to the open
        // in the child.
        if (!input && target.file.has_parent_path()) {
          std::error_code ec;
          fs::create_directories(target.file.parent_path(), ec);
        }
        // The path is copied by addopen.
        check(posix_spawn_file_actions_addopen(&actions_, fd, target.file.c_str(),
                                               input ? O_RDONLY : (O_WRONLY | O_CREAT | O_APPEND), 0644));
        return;
    }
  }
  void duplicate(int from, int to) { check(posix_spawn_file_actions_adddup2(&actions_, from, to)); }
  void change_folder(const fs::path& folder) {
    check(posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()));
  }

  pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // An empty argv or an empty program name throws invalid_argument.
    if (argv.empty() || argv.front().empty()) throw std::invalid_argument("hidden process: empty command");
    // Last action: nothing but the standard streams reaches the child.
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
    // SETSIGMASK with an empty set unblocks every signal in the child. SETSIGDEF resets the listed
    // signals to default handling, so a signal ignored here is not ignored there.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      // Group 0 makes the child the leader of a new group whose id equals its pid.
      // ChildProcess::signal relies on this when it sends to -pid.
      check(posix_spawnattr_setpgroup(&attr_, 0));
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
      sigaddset(&defaults, sig);
    }
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setsigdefault(&attr_, &defaults));
    check(posix_spawnattr_setflags(&attr_, flags));

    auto args = c_strings(argv);
    std::vector<char*> env_list;
    char** envp = environ;
    if (options.env) {
      env_list = c_strings(*options.env);
      envp = env_list.data();
    }
    pid_t pid = -1;
    // A name without a slash is searched on PATH; "./tool" or "/usr/bin/tool" is used as given.
    const bool search = argv.front().find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), envp)
                    : posix_spawn(&pid, args[0], &actions_, &attr_, args.data(), envp);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv.front());
    return pid;
  }

 private:
  static void check(int rc) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot prepare a child process");
  }

  // The whole text goes into a new pipe now; the child gets its reading end
  // as standard input, and our copy of that end is closed after the start.
  void feed_input(std::string& text) {
    int fds[2];
    // The write end is non-blocking because no reader exists yet. Text larger than the pipe buffer
    // stops with EAGAIN instead of hanging.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    input_reader_ = fds[0];
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    // errno is saved before close can overwrite it. It is used only when the write stopped short.
    const int error = errno;
    ::close(fds[1]);
    // The caller's text is wiped whether or not all of it fit; input_reader_ is closed by the
    // destructor on the throw.
    OPENSSL_cleanse(text.data(), text.size());
    if (written < text.size()) throw std::system_error(error, std::generic_category(), "child input too long");
    // The reading end blocks again for the child.
    ::fcntl(input_reader_, F_SETFL, 0);
    duplicate(input_reader_, STDIN_FILENO);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  int input_reader_ = -1;
};

// Unset streams each get a copy of `fallback`, because redirect takes the target by reference and
// may wipe its text. stdout is skipped when it is already the capture pipe.
void apply_streams(SpawnPlan& plan, ProcessOptions& options, ProcessOptions::Redirect fallback,
                   bool stdout_captured) {
  auto redirect = [&](int fd, std::optional<ProcessOptions::Redirect>& target) {
    if (target) {
      plan.redirect(fd, *target);
    } else {
      ProcessOptions::Redirect copy = fallback;
      plan.redirect(fd, copy);
    }
  };
  redirect(STDIN_FILENO, options.in);
  if (!stdout_captured) redirect(STDOUT_FILENO, options.out);
  redirect(STDERR_FILENO, options.err);
  if (options.cwd) plan.change_folder(*options.cwd);
}

[[noreturn]] void stop_after_timeout(ChildProcess& child, const std::string& program) {
  // The child is killed and then reaped before the exception leaves.
  child.kill();
  child.wait();
  throw ProcessTimeout("time limit reached: " + program);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), own_group_(other.own_group_), exit_code_(std::move(other.exit_code_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Any child this handle held is forgotten without being stopped or reaped, as on destruction.
  // The source is left with pid -1, so its calls do nothing.
  pid_ = std::exchange(other.pid_, -1);
  own_group_ = other.own_group_;
  exit_code_ = std::move(other.exit_code_);
  return *this;
}

std::optional<int> ChildProcess::poll() {
  // Once a code is cached, waitpid is not called again. A handle with no pid returns its empty
  // cached value.
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t rc;
  do {
    // WNOHANG returns 0 while the child runs, which leaves exit_code_ empty.
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) {
    exit_code_ = decode_status(status);
  } else if (rc < 0) {
    exit_code_ = -1;  // reaped elsewhere: its status is lost
  }
  return exit_code_;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  // Polls with sleeps of 1, 2, 4, 8 and 16 ms, then 20 ms each. Short children are seen quickly
  // and long ones are not polled in a tight loop.
  auto pause = std::chrono::milliseconds(1);
  while (!poll()) {
    // A zero timeout still polls once before returning nothing.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return exit_code_;
}

void ChildProcess::signal(int number) {
  // Until the child is reaped its pid (and so its group id) cannot be reused.
  if (pid_ <= 0 || exit_code_) return;
  // When sending to the group fails, the child alone is tried.
  if (own_group_ && ::kill(-pid_, number) == 0) return;
  ::kill(pid_, number);
}

void ChildProcess::terminate() { signal(SIGTERM); }
void ChildProcess::kill() { signal(SIGKILL); }

ChildProcess hidden_popen(const std::vector<std::string>& argv, ProcessOptions options) {
  SpawnPlan plan;
  // Unset streams go to the null device, so a background child does not share this process's
  // streams.
  apply_streams(plan, options, ProcessOptions::null_device(), false);
  return ChildProcess(plan.spawn(argv, options), options.new_process_group);
}

int hidden_run(const std::vector<std::string>& argv, ProcessOptions options) {
  SpawnPlan plan;
  apply_streams(plan, options, ProcessOptions::inherit(), false);
  ChildProcess child(plan.spawn(argv, options), options.new_process_group);
  // Without a timeout, wait blocks until the child ends.
  if (auto code = child.wait(options.timeout)) return *code;
  stop_after_timeout(child, argv.front());
}

CapturedRun hidden_run_captured(const std::vector<std::string>& argv, ProcessOptions options) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child; only the dup2'd copy on stdout survives exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ChildProcess child;
  try {
    SpawnPlan plan;
    plan.duplicate(pipe_fds[1], STDOUT_FILENO);
    apply_streams(plan, options, ProcessOptions::inherit(), true);
    child = ChildProcess(plan.spawn(argv, options), options.new_process_group);
  } catch (...) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // When preparation or start fails, both pipe ends are closed before rethrowing; the plan has
    // already released its own resources.
    throw;
  }
  ::close(pipe_fds[1]);

  const int reader = pipe_fds[0];
  // One deadline covers both the reading loop and the final wait.
  const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  CapturedRun result;
  char buffer[8192];
  bool open = true;
  while (open) {
    if (Clock::now() >= deadline) {
      ::close(reader);
      stop_after_timeout(child, argv.front());
    }
    // A grandchild may keep the pipe open after the child ended: then only
    // what is already buffered is read.
    const bool ended = child.poll().has_value();
    pollfd pfd{reader, POLLIN, 0};
    // While the child runs, waits up to 20 ms for data so the deadline and child state are checked
    // again. After it ends, only checks without waiting.
    int ready = ::poll(&pfd, 1, ended ? 0 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // End of file, or a read error other than EINTR, ends reading.
      if (n == 0 || errno != EINTR) open = false;
    } else if (ended) {
      // The child has ended and nothing is ready at once: reading stops even if a grandchild holds
      // the write end.
      break;
    }
  }
  ::close(reader);
  // Waits for whatever time is left before the deadline, clamped at zero. Without a timeout it
  // waits without limit.
  auto code = child.wait(deadline == Clock::time_point::max()
                             ? std::nullopt
                             : std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::max(deadline - Clock::now(), Clock::duration::zero()))));
  if (!code) stop_after_timeout(child, argv.front());
  result.exit_code = *code;
  return result;
}

std::vector<std::string> current_environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  // Each NAME=value entry is kept unless an override has that name. The overrides are then
  // appended in their given order, duplicates included.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    // An entry without '=' uses its whole text as the name.
    std::string_view name = line.substr(0, line.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(line);
  }
  for (const auto& [key, value] : overrides) out.push_back(key + "=" + value);
  return out;
}

}  // namespace tikro::core
