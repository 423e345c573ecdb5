#pragma once
// Child programs, started directly with posix_spawn (never through a shell),
// each in a process group of its own so that a whole tree can be stopped.
//
// hidden_popen starts and returns at once; streams the caller leaves unset go
// to the null device. hidden_run starts, waits and returns the exit code;
// streams the caller leaves unset are inherited. hidden_run_captured is
// hidden_run with standard output collected. The timeout of the run functions
// kills the child's whole group and throws ProcessTimeout. A program that
// cannot be started throws std::system_error naming only argv[0]. Descriptors
// other than the three standard streams are never passed to a child.
//
// Exit codes: the status a child exited with, or minus the signal number that
// ended it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tikro::core {

struct ProcessOptions {
  enum class Stream { Inherit, Null, File, Text };
  // File: standard input reads the file; output and error are appended to it
  // (created with its folders when missing). Text (standard input only): the
  // child reads `text` from a pipe, then the end of the stream; the text is
  // written before the child starts, so it must fit the pipe's buffer
  // (64 KiB); the functions' copy of the text is wiped once written (move the
  // options in to leave no other).
  struct Redirect {
    Stream kind = Stream::Inherit;
    std::filesystem::path file;
    std::string text;
  };
  static Redirect inherit() { return {Stream::Inherit, {}, {}}; }
  static Redirect null_device() { return {Stream::Null, {}, {}}; }
  static Redirect file(std::filesystem::path path) { return {Stream::File, std::move(path), {}}; }
  static Redirect input_text(std::string text) { return {Stream::Text, {}, std::move(text)}; }

  std::optional<std::filesystem::path> cwd;
  std::optional<std::vector<std::string>> env;  // the complete "NAME=value" list; unset: inherit ours
  std::optional<Redirect> in, out, err;         // unset: the function's default (see above)
  std::optional<std::chrono::milliseconds> timeout;  // run functions only
  bool new_process_group = true;
};

class ProcessTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A started child. Destroying the handle neither stops nor reaps the child.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the child has ended (reaping it), else nothing.
  std::optional<int> poll();
  // Waits for the end, at most `timeout` when given; nothing on time-out.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // SIGTERM / SIGKILL to the child's process group (the child alone when it
  // shares ours). No effect once the child has been reaped.
  void terminate();
  void kill();

 private:
  void signal(int number);
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<int> exit_code_;
};

struct CapturedRun {
  int exit_code = 0;
  std::string output;  // everything the child wrote to standard output
};

ChildProcess hidden_popen(const std::vector<std::string>& argv, ProcessOptions options = {});
int hidden_run(const std::vector<std::string>& argv, ProcessOptions options = {});
// `options.out` is ignored: standard output is the capture pipe.
CapturedRun hidden_run_captured(const std::vector<std::string>& argv, ProcessOptions options = {});

// Our environment with the given variables set (replacing same-named ones),
// as a complete list for ProcessOptions::env.
std::vector<std::string> current_environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace tikro::core
