// Start-up behaviour of the built program, seen through its configuration
// report: configuration errors, the packaged layout and where the data root
// then lies.
#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/paths.hpp"
#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;

// Result of one run: the exit status, the text printed to standard output, and the text written to
// standard error.
struct ProgramRun {
  int exit_code;
  std::string out, err;
};

// Starts the program with --print-configuration in a hidden process under the current environment.
// Standard error goes to a file under scratch and is read back afterwards, or becomes an empty
// string if the file cannot be read. The old file is removed first, so text left by an earlier run
// in the same folder cannot pass for this run's output. The 60-second timeout ends a run that
// never exits.
ProgramRun run_program(const fs::path& exe, const fs::path& scratch) {
  ProcessOptions options;
  options.env = current_environment_with({});
  const fs::path err = scratch / "stderr.txt";
  fs::remove(err);
  options.err = ProcessOptions::file(err);
  options.timeout = std::chrono::seconds(60);
  CapturedRun run = hidden_run_captured({exe.string(), "--print-configuration"}, options);
  return {run.exit_code, run.output, read_file(err).value_or("")};
}

// Each case gives one typed variable a value that cannot be parsed. The start must end with status
// 1, and standard error must name the variable in upper case while never showing the rejected
// value. For example, Access_Token_Expire_Minutes is looked for as ACCESS_TOKEN_EXPIRE_MINUTES.
TEST(ProgramStart, UnparsableTypedSettingStopsTheStartNamingTheVariable) {
  struct Case {
    std::string variable, value;
  };
  const Case cases[] = {{"POS_API_PORT", "port-XYZZY"}, {"Access_Token_Expire_Minutes", "soon"},
                        {"TIKRO_AI_ENABLED", "perhaps-XYZZY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    testing::IsolatedEnvironment iso;
    iso.env().set(c.variable, c.value);
    ProgramRun run = run_program(::tikro::testing::brio_exe(), iso.root());
    EXPECT_EQ(run.exit_code, 1);
    std::string upper = c.variable;
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(run.err.find(upper), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.value), std::string::npos) << run.err;
  }
}

// With no packaged marker beside it, the program reports a development build. Its data root is the
// isolated environment's data folder, and the runtime secrets file is created there during the
// start.
TEST(ProgramStart, DevelopmentRunReportsTheConfiguredDataRootAndCreatesIt) {
  testing::IsolatedEnvironment iso;
  ProgramRun run = run_program(::tikro::testing::brio_exe(), iso.root());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("build: development"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("data root: " + iso.data_dir().string() + "\n"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(iso.data_dir() / "local" / "sc" / ".runtime" / "runtime.dat"));
}

// A development start reads the .env file in the data root, so an unparsable port written there
// fails the start just as one set in the environment would.
TEST(ProgramStart, DevelopmentRunReadsTheDataRootEnvFile) {
  testing::IsolatedEnvironment iso;
  fs::create_directories(iso.data_dir());
  std::ofstream(iso.data_dir() / ".env") << "POS_API_PORT=not-a-number\n";
  EXPECT_EQ(run_program(::tikro::testing::brio_exe(), iso.root()).exit_code, 1);
}

// A copy of the program beside the packaged marker behaves as an installed one.
class PackagedProgram : public ::testing::Test {
 protected:
  // Copies the built program into a fresh app folder and places the empty marker file beside it.
  // TIKRO_DATA_DIR is removed so the data root must come from the platform folders.
  void SetUp() override {
    fs::create_directories(app);
    fs::copy_file(::tikro::testing::brio_exe(), exe);
    std::ofstream(app / std::string(kPackagedMarkerName)) << "";
    iso.env().unset("TIKRO_DATA_DIR");
  }
  // iso is declared before app and exe, so it is built first and their initializers can call
  // iso.root().
  testing::IsolatedEnvironment iso;
  fs::path app = iso.root() / "app";
  fs::path exe = app / "TIKRO-Brio";
};

// LOCALAPPDATA wins when set. Without it XDG_DATA_HOME is used, and with neither the base is
// home/.local/share. In each case the data root is "TIKRO Brio" under that base, and the secrets
// file is created there.
TEST_F(PackagedProgram, DataRootFollowsLocalAppDataThenXdgThenHome) {
  struct Case {
    std::string what;
    std::optional<fs::path> local_app_data, xdg_data_home;
    fs::path expected_base;
  };
  const fs::path lad = iso.root() / "lad", xdg = iso.root() / "xdg";
  const Case cases[] = {
      {"LOCALAPPDATA first", lad, xdg, lad},
      {"then XDG_DATA_HOME", std::nullopt, xdg, xdg},
      {"then the home folder", std::nullopt, std::nullopt, iso.home() / ".local" / "share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::EnvGuard env;
    if (c.local_app_data) env.set("LOCALAPPDATA", c.local_app_data->string());
    else env.unset("LOCALAPPDATA");
    if (c.xdg_data_home) env.set("XDG_DATA_HOME", c.xdg_data_home->string());
    else env.unset("XDG_DATA_HOME");
    ProgramRun run = run_program(exe, iso.root());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path root = c.expected_base / "TIKRO Brio";
    EXPECT_NE(run.out.find("build: packaged\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("program folder: " + app.string() + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("data root: " + root.string() + "\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(root / "local" / "sc" / ".runtime" / "runtime.dat"));
  }
}

// A packaged start reads no .env file: bad ports in both the data root and the program folder
// still leave the exit status at 0.
TEST_F(PackagedProgram, EnvFilesAreIgnored) {
  iso.env().set("LOCALAPPDATA", (iso.root() / "lad").string());
  fs::create_directories(iso.root() / "lad" / "TIKRO Brio");
  std::ofstream(iso.root() / "lad" / "TIKRO Brio" / ".env") << "POS_API_PORT=not-a-number\n";
  std::ofstream(app / ".env") << "POS_API_PORT=not-a-number\n";
  ProgramRun run = run_program(exe, iso.root());
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace tikro::core
