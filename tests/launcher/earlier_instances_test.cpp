// Stopping earlier instances: which listed processes are stopped, and the
// Linux lister and tree stopper on real throw-away processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/process.hpp"
#include "desktop_launcher/earlier_instances.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;

// Returns a fixed listing, or throws so the caller's handling of a failed listing can be
// exercised.
class ScriptedLister : public InstanceLister {
 public:
  explicit ScriptedLister(std::vector<pid_t> listing, bool fails = false) : listing_(std::move(listing)), fails_(fails) {}
  std::vector<pid_t> list() override {
    if (fails_) throw std::runtime_error("listing failed");
    return listing_;
  }

 private:
  std::vector<pid_t> listing_;
  bool fails_;
};

class RecordingStopper : public InstanceStopper {
 public:
  // The pid is recorded before the throw, so `stopped` lists every attempt, including failed ones;
  // the default `failing` of 0 matches none of the listed pids.
  void stop_tree(pid_t pid) override {
    stopped.push_back(pid);
    if (pid == failing) throw std::runtime_error("access denied");
  }
  std::vector<pid_t> stopped;
  pid_t failing = 0;
};

TEST(EarlierInstances, EveryListedProcessButOurselvesIsStopped) {
  struct Case {
    const char* what;
    std::vector<pid_t> listing;
    std::vector<pid_t> expected;
  };
  // 4242 appears in the third case's listing, so that case checks the caller's own pid is skipped.
  const pid_t self = 4242;
  const Case cases[] = {
      {"nothing running", {}, {}},
      {"two instances", {101, 202}, {101, 202}},
      {"ourselves is skipped", {4242, 303}, {303}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLister lister(c.listing);
    RecordingStopper stopper;
    std::vector<std::string> log;
    // The return value holds only the pids that were stopped without error; the stopper's record
    // holds every attempt.
    auto stopped = stop_earlier_instances(lister, stopper, self, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(stopper.stopped, c.expected);
    EXPECT_EQ(stopped, c.expected);
    EXPECT_TRUE(log.empty());
  }
}

TEST(EarlierInstances, AFailedStopIsLoggedAndTheOthersAreStillStopped) {
  ScriptedLister lister({11, 12});
  RecordingStopper stopper;
  stopper.failing = 11;
  std::vector<std::string> log;
  auto stopped = stop_earlier_instances(lister, stopper, 1, [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(stopper.stopped, (std::vector<pid_t>{11, 12}));
  // Pid 11 was attempted and failed, yet 12 was still stopped; only 12 is returned, and the
  // failure becomes one log line with the exception text.
  EXPECT_EQ(stopped, (std::vector<pid_t>{12}));
  EXPECT_EQ(log, (std::vector<std::string>{"No se pudo cerrar instancia anterior de TIKRO pid=11: access denied"}));
}

TEST(EarlierInstances, AFailedListingStopsNothing) {
  ScriptedLister lister({11}, true);
  RecordingStopper stopper;
  // When the lister throws, no stop is attempted and the result is empty.
  EXPECT_TRUE(stop_earlier_instances(lister, stopper, 1, [](std::string_view) {}).empty());
  EXPECT_TRUE(stopper.stopped.empty());
}

// A copy of sleep under another name stands in for this program: the lister
// must find exactly the processes of that file, and the stopper must end the
// whole tree below a shell that started two of them.
TEST(EarlierInstances, ProcListerFindsOnlyProcessesOfTheProgramFileAndTheStopperEndsTheirTree) {
  testing::TempDir dir("tikro-instances");
  const fs::path program = dir / "TIKRO-Brio";
  fs::copy_file("/bin/sleep", program);
  // owner_all makes the copied file executable by the test's user.
  fs::permissions(program, fs::perms::owner_all);

  core::ChildProcess plain_sleep = core::hidden_popen({"/bin/sleep", "60"});
  // The program path is passed as $0; the shell starts two copies in the background and waits, so
  // both are its children.
  core::ChildProcess shell =
      core::hidden_popen({"/bin/sh", "-c", "\"$0\" 60 & \"$0\" 60 & wait", program.string()});
  ProcInstanceLister lister(program, ::getuid());
  std::vector<pid_t> found;
  // Polls up to 500 times at 10 ms, about 5 s, until both copies are listed.
  for (int i = 0; i < 500 && found.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = lister.list();
  }
  ASSERT_EQ(found.size(), 2u);
  // The plain sleep and the shell run other program files, so neither may be listed.
  EXPECT_EQ(std::count(found.begin(), found.end(), plain_sleep.pid()), 0);
  EXPECT_EQ(std::count(found.begin(), found.end(), shell.pid()), 0);

  ProcTreeStopper stopper(std::chrono::seconds(10));
  // Only the shell's pid is given; its two children must end as well.
  stopper.stop_tree(shell.pid());
  for (pid_t pid : found) EXPECT_TRUE(testing::process_has_ended(pid)) << pid;
  EXPECT_TRUE(lister.list().empty());
  EXPECT_TRUE(shell.wait(std::chrono::seconds(5)).has_value());

  EXPECT_FALSE(plain_sleep.poll().has_value()) << "a process of another program file is left alone";
  plain_sleep.kill();
  plain_sleep.wait(std::chrono::seconds(5));
  // Stopping the test's own process is refused with std::invalid_argument.
  EXPECT_THROW(stopper.stop_tree(::getpid()), std::invalid_argument);
}

}  // namespace
}  // namespace tikro::launcher
