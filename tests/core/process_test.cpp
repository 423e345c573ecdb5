/*
 * These tests drive the process helpers against real shell children. hidden_run returns the exit
 * code, or the negative signal number when a signal ended the child. hidden_run_captured also
 * returns standard output. hidden_popen gives a ChildProcess that can be polled, waited on,
 * terminated or killed. The tests check several rules: arguments go straight to the program; the
 * environment and working folder come from ProcessOptions; extra descriptors are not inherited;
 * the child leads its own process group, so timeouts and terminate reach grandchildren; and start
 * errors name the program but not its arguments.
 */
#include "backend/core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "backend/core/read_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True once no process with this pid is left (a zombie counts as gone).
bool process_gone(pid_t pid) {
  // The check polls up to 500 times at 10 ms, about 5 seconds. The state letter is two characters
  // after the last ')', because the command name inside the parentheses may itself contain ')'.
  for (int i = 0; i < 500; ++i) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    auto close_paren = stat->rfind(')');
    if (close_paren != std::string::npos && stat->size() > close_paren + 2 && (*stat)[close_paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const fs::path& file) {
  // The pid is read only once the file ends in a newline, so a half-written number is never
  // parsed. After about 5 seconds the function gives -1.
  for (int i = 0; i < 500; ++i) {
    auto text = read_file(file);
    if (text && !text->empty() && text->back() == '\n') return std::stoi(*text);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(Process, RunReturnsExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code;
  };
  // A child killed by a signal reports the negative signal number: "kill -TERM $$" gives -SIGTERM.
  const Case cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", -SIGTERM}};
  for (const auto& c : cases) EXPECT_EQ(hidden_run({"/bin/sh", "-c", c.script}), c.code) << c.script;
}

TEST(Process, ArgumentsReachTheChildWithoutAShell) {
  // printf repeats its format for each argument. The blanks, $HOME, ';' and backquotes arrive
  // literally, so no shell interprets them.
  CapturedRun run = hidden_run_captured({"printf", "%s|", "a b", "$HOME", "; rm -rf x", "`id`"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "a b|$HOME|; rm -rf x|`id`|");
}

TEST(Process, EnvironmentAndWorkingFolderAreTheCallers) {
  testing::TempDir dir;
  ProcessOptions options;
  options.cwd = dir.path();
  // options.env replaces the whole environment, so HOME does not appear in the output. The folder
  // is compared in canonical form because pwd prints the resolved path.
  options.env = std::vector<std::string>{"ONLY_THIS=1", "PATH=/usr/bin:/bin"};
  CapturedRun run = hidden_run_captured({"/bin/sh", "-c", "pwd; env | grep -E '^(ONLY_THIS|PATH|HOME)=' | sort"}, options);
  EXPECT_EQ(run.output, fs::canonical(dir.path()).string() + "\nONLY_THIS=1\nPATH=/usr/bin:/bin\n");
}

TEST(Process, CurrentEnvironmentWithReplacesAndAdds) {
  ::setenv("TIKRO_PROCESS_TEST_A", "old", 1);
  // The result is a copy: unsetting A afterwards does not change it. A is replaced in place, not
  // added a second time.
  auto env = current_environment_with({{"TIKRO_PROCESS_TEST_A", "new"}, {"TIKRO_PROCESS_TEST_B", "b"}});
  ::unsetenv("TIKRO_PROCESS_TEST_A");
  EXPECT_EQ(std::count(env.begin(), env.end(), "TIKRO_PROCESS_TEST_A=new"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "TIKRO_PROCESS_TEST_A=old"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "TIKRO_PROCESS_TEST_B=b"), 1);
}

TEST(Process, PopenStreamsDefaultToTheNullDevice) {
  testing::TempDir dir;
  const fs::path out = dir / "fds.txt";
  // After the -c script, "$0" is the output file. The shell reads its own three descriptors, and
  // hidden_popen's defaults point all of them at /dev/null.
  ChildProcess child = hidden_popen(
      {"/bin/sh", "-c", "r=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$r\" > \"$0\"", out.string()});
  ASSERT_EQ(child.wait(30s), 0);
  EXPECT_EQ(read_file(out).value_or(""), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(Process, RunLeavesUnsetStreamsAsTheCallersOwn) {
  testing::TempDir dir;
  const fs::path out = dir / "fd2.txt";
  // Unlike hidden_popen, hidden_run leaves standard error as the test process's own, so both
  // resolve to the same target.
  ASSERT_EQ(hidden_run({"/bin/sh", "-c", "r=$(readlink /proc/$$/fd/2); echo \"$r\" > \"$0\"", out.string()}), 0);
  EXPECT_EQ(read_file(out).value_or(""), fs::read_symlink("/proc/self/fd/2").string() + "\n");
}

TEST(Process, OutputAndErrorAppendToFilesAndInputReadsOne) {
  testing::TempDir dir;
  const fs::path log = dir / "logs" / "child.log";
  const fs::path input = dir / "input.txt";
  { std::ofstream(input) << "from input\n"; }
  { std::ofstream(dir / "seed") << ""; }
  fs::create_directories(log.parent_path());
  { std::ofstream(log) << "earlier line\n"; }
  ProcessOptions options;
  // Output and error both go to the same log and are appended after "earlier line". "from input"
  // comes first because cat finishes before the echo to stderr runs.
  options.in = ProcessOptions::file(input);
  options.out = ProcessOptions::file(log);
  options.err = ProcessOptions::file(log);
  EXPECT_EQ(hidden_run({"/bin/sh", "-c", "cat; echo to-err >&2"}, options), 0);
  EXPECT_EQ(read_file(log).value_or(""), "earlier line\nfrom input\nto-err\n");
}

TEST(Process, InputTextReachesTheChildThenTheEndOfTheStream) {
  testing::TempDir dir;
  const fs::path out = dir / "out.txt";
  ProcessOptions options;
  // The text has no final newline, so "|end" follows "line two" directly. cat stops because its
  // input reaches the end after the text.
  options.in = ProcessOptions::input_text("line one\nline two");
  options.out = ProcessOptions::file(out);
  ChildProcess child = hidden_popen({"/bin/sh", "-c", "cat; echo \"|end\""}, std::move(options));
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(read_file(out).value_or(""), "line one\nline two|end\n");

  ProcessOptions too_long;
  // A 1 MiB input text is refused: hidden_popen throws system_error before the child can be used.
  too_long.in = ProcessOptions::input_text(std::string(1 << 20, 'x'));
  EXPECT_THROW(hidden_popen({"/bin/cat"}, std::move(too_long)), std::system_error);
}

TEST(Process, NoDescriptorBeyondTheStandardStreamsReachesTheChild) {
  testing::TempDir dir;
  // The descriptor is opened without O_CLOEXEC, so only the spawning code can keep it away from
  // the child, whose fd listing must show just 0, 1 and 2.
  int leaky = ::open((dir / "open-in-parent").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(leaky, 3);
  CapturedRun run = hidden_run_captured({"/bin/sh", "-c", "ls /proc/$$/fd"});
  ::close(leaky);
  EXPECT_EQ(run.output, "0\n1\n2\n");
}

TEST(Process, RunTimeoutKillsTheWholeTreeAndThrows) {
  testing::TempDir dir;
  const fs::path pid_file = dir / "grandchild.pid";
  ProcessOptions options;
  options.timeout = 300ms;
  // The shell starts a background sleep, records its pid and then waits for it. The 300 ms limit
  // throws ProcessTimeout, and the grandchild must be gone as well.
  EXPECT_THROW(hidden_run({"/bin/sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pid_file.string()}, options),
               ProcessTimeout);
  pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(Process, CapturedRunTimeoutThrowsToo) {
  ProcessOptions options;
  options.timeout = 200ms;
  // Even though output was already produced, the timeout throws and no partial result is returned.
  EXPECT_THROW(hidden_run_captured({"/bin/sh", "-c", "echo partial; sleep 60"}, options), ProcessTimeout);
}

TEST(Process, CapturedRunEndsWhenTheChildEndsEvenIfAGrandchildHoldsThePipe) {
  // The grandchild keeps standard output open for a minute; the run must not wait for it.
  testing::TempDir dir;
  const fs::path pid_file = dir / "grandchild.pid";
  ProcessOptions options;
  options.timeout = 20s;
  options.err = ProcessOptions::null_device();  // the test runner waits for its own pipes
  // The shell exits with 3 while the background sleep still holds standard output. The run returns
  // the exit code and the output so far, and the test kills the grandchild itself afterwards.
  CapturedRun run = hidden_run_captured(
      {"/bin/sh", "-c", "echo done; sleep 60 & echo $! > \"$0\"; exit 3", pid_file.string()}, options);
  pid_t grandchild = read_pid(pid_file);
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.output, "done\n");
}

TEST(Process, TerminateStopsTheChildAndItsChildren) {
  testing::TempDir dir;
  const fs::path pid_file = dir / "grandchild.pid";
  ChildProcess child = hidden_popen({"/bin/sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pid_file.string()});
  pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(child.poll().has_value());
  // The child leads its own process group, which is how terminate's SIGTERM also reaches the
  // grandchild.
  EXPECT_EQ(::getpgid(child.pid()), child.pid()) << "the child leads a process group of its own";
  child.terminate();
  EXPECT_EQ(child.wait(30s), -SIGTERM);
  EXPECT_TRUE(process_gone(grandchild));
  child.kill();  // after reaping: no effect, no error
}

TEST(Process, WaitWithTimeoutReturnsNothingWhileRunning) {
  ChildProcess child = hidden_popen({"sleep", "60"});
  // A wait whose limit expires returns an empty optional while the child keeps running.
  EXPECT_FALSE(child.wait(50ms).has_value());
  child.kill();
  EXPECT_EQ(child.wait(30s), -SIGKILL);
}

TEST(Process, ProgramThatCannotStartThrowsWithoutItsArguments) {
  try {
    // The error message must name the program but not leak its arguments.
    hidden_run({"/nonexistent/tikro-program", "secret-argument"});
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/tikro-program"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("secret-argument"), std::string::npos);
  }
  // An empty argument list is refused with invalid_argument.
  EXPECT_THROW(hidden_popen({}), std::invalid_argument);
}

}  // namespace
}  // namespace tikro::core
