// Starting and stopping the launcher's children, with a small script in the
// place of the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/read_file.hpp"
#include "desktop_launcher/child_servers.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes a shell script and makes it runnable. owner_all replaces every mode bit with rwx for the
// owner only.
fs::path write_script(const fs::path& file, const std::string& body) {
  // The temporary stream is flushed and closed at the end of this statement, before the
  // permissions change.
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

using testing::eventually;

TEST(ChildServers, AChildGetsItsRoleTheDataRootTheFolderAndItsOwnLog) {
  testing::TempDir dir("tikro-children");
  testing::EnvGuard env;
  // The starter must override the two inherited TIKRO values, while TIKRO_CHILD_MARK passes
  // through unchanged.
  env.set("TIKRO_MODE", "inherited-value");
  env.set("TIKRO_DATA_DIR", "/somewhere/else");
  env.set("TIKRO_CHILD_MARK", "kept");
  // The script reads one line of stdin. Empty brackets in its output show that the child's stdin
  // is already at its end.
  const fs::path program = write_script(dir / "program", R"(read line
echo "args=$* mode=$TIKRO_MODE data=$TIKRO_DATA_DIR mark=$TIKRO_CHILD_MARK cwd=$(pwd) stdin=[$line]"
echo "to stderr" >&2
)");
  const fs::path data = dir / "data";
  const fs::path folder = dir / "work";
  fs::create_directories(folder);
  std::vector<std::string> log;
  // The starter takes the program, the data root, the working folder, and a sink that receives one
  // line per start.
  HiddenChildStarter starter(program, data, folder, [&](std::string_view line) { log.emplace_back(line); });

  // Two runs show that the child log is appended to, not replaced.
  for (int run = 0; run < 2; ++run) {
    core::ChildProcess child = starter.start("api", "activation");
    EXPECT_EQ(child.wait(60s), 0);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(run + 1));
    // Each start logs the child's pid and its working folder.
    EXPECT_EQ(log.back(), "Proceso api/activation iniciado pid=" + std::to_string(child.pid()) +
                              " cwd=" + folder.string());
  }
  // The role api becomes --serve-api and the mode becomes TIKRO_MODE. canonical matches what pwd
  // prints when the temp path contains a symlink. Stderr follows stdout in the same log.
  const std::string line = "args=--serve-api mode=activation data=" + data.string() +
                           " mark=kept cwd=" + fs::canonical(folder).string() + " stdin=[]\nto stderr\n";
  // Each child's log lives at data/local/logs/<role>-<mode>.log.
  EXPECT_EQ(core::read_file(data / "local" / "logs" / "api-activation.log"), line + line) << "appended";
}

TEST(ChildServers, StoppingTerminatesAndKillsWhatIgnoresTheRequest) {
  testing::TempDir dir("tikro-children");
  // exec makes sleep the process itself, so SIGTERM reaches it directly.
  const fs::path polite = write_script(dir / "polite", "exec sleep 60\n");
  // This script ignores SIGTERM and prints "ready" once the trap is in place.
  const fs::path stubborn = write_script(dir / "stubborn", "trap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  core::ProcessOptions quiet;
  quiet.out = core::ProcessOptions::file(dir / "stubborn.out");
  std::vector<StartedChild> children;
  children.push_back({"api", "pos", core::hidden_popen({polite.string()})});
  children.push_back({"screen", "pos", core::hidden_popen({stubborn.string()}, quiet)});
  children.push_back({"api", "pos", core::hidden_popen({"/bin/true"})});
  // Stopping is attempted only after the trap is set, so the TERM is surely ignored.
  ASSERT_TRUE(eventually([&] { return core::read_file(dir / "stubborn.out").value_or("") == "ready\n"; }));
  // The third child has already exited before the stop.
  ASSERT_TRUE(eventually([&] { return children[2].process.poll().has_value(); }));

  LaunchTimings timings;
  // The grace period is how long stop_children waits after asking before it kills.
  timings.children_grace = 500ms;
  stop_children(children, timings);
  // A poll result of minus a signal number means the child died from that signal.
  EXPECT_EQ(children[0].process.poll(), -SIGTERM);
  EXPECT_EQ(children[1].process.poll(), -SIGKILL);
  EXPECT_EQ(children[2].process.poll(), 0) << "an ended child is left as it was";
}

}  // namespace
}  // namespace tikro::launcher
