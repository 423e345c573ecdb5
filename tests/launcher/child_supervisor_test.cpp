// Keeping the launcher's children running: restarts with back-off, and the
// setup server's hand-over to a POS server the launcher did not start. Small
// shell commands stand in for the servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_launcher/child_supervisor.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_state.hpp"

namespace tikro::launcher {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Starts `command` (run by /bin/sh) for every child, recording what was asked.
class ScriptStarter : public ChildStarter {
 public:
  explicit ScriptStarter(std::string command) : command_(std::move(command)) {}
  // The lock is needed because the supervisor calls start from its watch thread while the test
  // reads started().
  core::ChildProcess start(const std::string& kind, const std::string& mode) override {
    std::lock_guard lock(mutex_);
    started_.push_back(kind + "/" + mode);
    return core::hidden_popen({"/bin/sh", "-c", command_});
  }
  // Returns a copy taken under the lock, so callers never see the vector while it changes.
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // A new command affects only the starts that come after it.
  void set_command(std::string command) {
    std::lock_guard lock(mutex_);
    command_ = std::move(command);
  }

 private:
  std::mutex mutex_;
  std::string command_;
  std::vector<std::string> started_;
};

// A log sink that is safe to use across threads, together with helpers for reading the collected
// lines.
class Lines {
 public:
  // The sink captures this, so the Lines object must outlive every user of the sink.
  LogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that contain `text`.
  std::vector<std::string> with(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : all()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The timings are shortened: a check every 10 ms, and restart pauses from 40 ms up to 160 ms. A 60
// s stable run means no series resets here, and the stop grace is 2 s.
LaunchTimings supervision_timings() {
  LaunchTimings timings;
  timings.supervise_every = 10ms;
  timings.restart_first_delay = 40ms;
  timings.restart_max_delay = 160ms;
  timings.restart_stable_run = 60s;
  timings.children_grace = 2s;
  return timings;
}

// The part of an exit line after "; ".
std::string restart_part(const std::string& line) { return line.substr(line.find("; ") + 2); }

TEST(ChildSupervisor, TheDelayDoublesUpToItsLimit) {
  LaunchTimings timings;  // the product's: at once, then 1 s doubling up to 10 s
  // Restart 0 is immediate, then 1000·2^(n-1) capped at 10000. For example, restart 5 gives 16000,
  // which is capped to 10000.
  const int expected[] = {0, 1000, 2000, 4000, 8000, 10000, 10000};
  for (int restart = 0; restart < 7; ++restart) {
    EXPECT_EQ(restart_delay(restart, timings).count(), expected[restart]) << restart;
  }
}

TEST(ChildSupervisor, AChildThatKeepsEndingIsStartedAgainAtOnceThenWithGrowingPausesEachLogged) {
  // The child exits with code 3 at once, so every start ends quickly.
  ScriptStarter starter("exit 3");
  Lines log;
  const LaunchTimings timings = supervision_timings();
  // The braces pass empty hooks.
  ChildSupervisor supervisor(starter, {}, timings, log.sink());
  supervisor.start_child("api", "pos");
  supervisor.watch();
  ASSERT_TRUE(eventually([&] { return log.with("termino").size() >= 6; }, 30s));
  supervisor.stop_watching();

  const std::vector<std::string> ended = log.with("termino");
  // The series is now, then 40, 80, and 160 ms. After that the pause stays at the 160 ms limit.
  const std::vector<std::string> expected = {"se reinicia ahora",       "se reinicia en 40 ms",
                                             "se reinicia en 80 ms",    "se reinicia en 160 ms",
                                             "se reinicia en 160 ms",   "se reinicia en 160 ms"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(restart_part(ended[i]), expected[i]) << ended[i];
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(ended[i].rfind("Proceso api/pos termino pid=", 0), 0u) << ended[i];
    EXPECT_NE(ended[i].find(" returncode=3;"), std::string::npos) << ended[i];
  }
  // Every exit but possibly the last was followed by a start, in the same role.
  const std::vector<std::string> started = starter.started();
  // The count is at least the number of exits, because a further start may happen after the sixth
  // exit and before the watch stopped.
  EXPECT_GE(started.size(), ended.size());
  for (const std::string& what : started) EXPECT_EQ(what, "api/pos");
  const std::size_t after_stop = starter.started().size();
  // 300 ms is longer than the 160 ms maximum pause, so any restart still pending would have shown
  // up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(starter.started().size(), after_stop) << "nothing is started once the watch has ended";
}

TEST(ChildSupervisor, AKilledServerIsReplacedAndAChildThatRanLongStartsTheSeriesOver) {
  ScriptStarter starter("exec sleep 60");
  Lines log;
  LaunchTimings timings = supervision_timings();
  // The stable run is 300 ms, and each round waits 400 ms. Every kill therefore finds a child that
  // counts as stable, and the restart is immediate.
  timings.restart_stable_run = 300ms;
  ChildSupervisor supervisor(starter, {}, timings, log.sink());
  supervisor.start_child("screen", "pos");
  supervisor.watch();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(400ms);  // longer than a stable run
    // The watch is paused while the pid is read, so children() is not read while the watch thread
    // changes it.
    const pid_t running = [&] {
      supervisor.stop_watching();
      const pid_t pid = supervisor.children().back().process.pid();
      supervisor.watch();
      return pid;
    }();
    ::kill(running, SIGKILL);
    ASSERT_TRUE(eventually([&] { return log.with("termino").size() == static_cast<std::size_t>(round + 1); }, 30s));
    EXPECT_EQ(log.with("termino").back(), "Proceso screen/pos termino pid=" + std::to_string(running) +
                                              " returncode=-9; se reinicia ahora");
    // The start count is the initial start plus one replacement per round.
    ASSERT_TRUE(eventually([&] { return starter.started().size() == static_cast<std::size_t>(round + 2); }, 30s));
  }
  supervisor.stop_watching();
  // The ended children are removed, and only the latest replacement remains.
  ASSERT_EQ(supervisor.children().size(), 1u);
  EXPECT_FALSE(supervisor.children()[0].process.poll().has_value()) << "the last one still runs";
  stop_children(supervisor.children(), timings);
}

TEST(ChildSupervisor, TheSetupServerHandsOverToThePosServerItStartedAndThatOneIsReplacedWhenItEnds) {
  struct Case {
    const char* what;
    bool set_up;           // the store has its administrator when the setup server ends
    bool pos_server_runs;  // the setup server's POS server is running
    std::string expected_line;
    std::vector<std::string> expected_starts;
  };
  const Case cases[] = {
      {"hand-over: the POS server is watched", true, true, "la tienda ya tiene administrador, sigue el servidor POS pid=",
       {"api/activation"}},
      {"hand-over without a POS server: the launcher starts one", true, false,
       "la tienda ya tiene administrador, se inicia el servidor POS", {"api/activation", "api/pos"}},
      {"the setup server failed: it is started again", false, false, "se reinicia ahora",
       {"api/activation", "api/activation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptStarter starter("exit 0");
    Lines log;
    // A sleep process not made by the starter plays the POS server that the setup server started.
    core::ChildProcess pos_server = core::hidden_popen({"/bin/sleep", "60"});
    SupervisorHooks hooks;
    // The hooks capture the case by reference, and it stays in scope for the whole iteration.
    hooks.store_is_set_up = [&] { return c.set_up; };
    hooks.running_pos_server = [&]() -> std::optional<pid_t> {
      if (!c.pos_server_runs) return std::nullopt;
      return pos_server.pid();
    };
    ChildSupervisor supervisor(starter, hooks, supervision_timings(), log.sink());
    supervisor.start_child("api", "activation");
    // From here on, the started child stays up, so the start count settles.
    starter.set_command("exec sleep 60");  // what is started from now on stays up
    supervisor.watch();
    ASSERT_TRUE(eventually([&] { return !log.with("termino").empty(); }, 30s));
    ASSERT_TRUE(eventually([&] { return starter.started().size() == c.expected_starts.size(); }, 30s));
    // The pause gives any extra start a chance to appear before the exact comparison.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(starter.started(), c.expected_starts);
    const std::vector<std::string> ended = log.with("termino");
    // Exactly one exit line is expected: the setup server's.
    ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(log.all());
    EXPECT_EQ(ended[0].rfind("Proceso api/activation termino pid=", 0), 0u) << ended[0];
    EXPECT_NE(ended[0].find("returncode=0; " + c.expected_line), std::string::npos) << ended[0];
    if (c.pos_server_runs) {
      EXPECT_NE(ended[0].find("pid=" + std::to_string(pos_server.pid())), std::string::npos) << ended[0];
      // The watched server ends: the launcher starts its own POS server at once.
      pos_server.kill();
      pos_server.wait(10s);
      ASSERT_TRUE(eventually([&] { return starter.started().size() == 2; }, 30s));
      EXPECT_EQ(starter.started().back(), "api/pos");
      // For a server the launcher did not start, the exit line carries no returncode.
      EXPECT_EQ(log.with("termino").back(), "Servidor api/pos iniciado por la configuracion termino pid=" +
                                                 std::to_string(pos_server.pid()) + "; se reinicia ahora");
    }
    supervisor.stop_watching();
    stop_children(supervisor.children(), supervision_timings());
    // Ends the sleep process in the cases where it was never killed above.
    pos_server.kill();
    pos_server.wait(10s);
  }
}

}  // namespace
}  // namespace tikro::launcher
