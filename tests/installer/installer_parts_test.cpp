// The installer's rules taken one by one: safe folders, the payload and its
// version, quoting for the shell, and replacing the executable.
#include <gtest/gtest.h>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "installer/executable_replacement.hpp"
#include "installer/install_folder.hpp"
#include "installer/payload.hpp"
#include "installer/quoting.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::installer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// All folders sit under the given temporary home, with two allowed roots and a default folder
// inside the first, so no test touches the real home.
UserFolders folders_in(const fs::path& home) {
  UserFolders folders;
  folders.home = home;
  folders.data_home = home / ".local/share";
  folders.allowed_roots = {home / ".local/lib", home / "opt"};
  folders.default_install_folder = home / ".local/lib/TIKRO Brio";
  return folders;
}

// The trees below give one folder the API's source file, one a desktop app's package.json, and one
// only built screens. A symlink under a root points outside it. Expected results: a root itself,
// paths leaving by "..", paths outside the roots, Release, installer-payload, .git, .venv and
// _CPack_Packages in any letter case and at any depth, both source trees, the symlinked escape,
// and names with control characters or % are all refused.
TEST(InstallFolder, SafetyOfFolders) {
  TempDir home("tikro-installer");
  const auto folders = folders_in(home.path());
  write_file(home / ".local/lib/checkout/backend/api/app.cpp", "");
  write_file(home / ".local/lib/screens/apps/pos-desktop/package.json", "");
  write_file(home / ".local/lib/installed/apps/pos-desktop/dist/index.html", "");
  fs::create_directories(home / "elsewhere");
  // The link's target lies outside both roots, so only a check on the resolved path catches
  // ".local/lib/link/t".
  fs::create_symlink(home / "elsewhere", home / ".local/lib/link");
  struct Case {
    std::string folder;
    bool safe;
  };
  const Case cases[] = {
      {".local/lib/TIKRO Brio", true},
      {".local/lib/a/b/c", true},
      {"opt/tikro", true},
      {".local/lib", false},              // a root itself: the uninstaller would remove it whole
      {".local/lib/../../outside", false},
      {"outside", false},
      {".local/lib/Release", false},
      {".local/lib/x/RELEASE/y", false},
      {".local/lib/installer-payload", false},
      {".local/lib/.GIT", false},
      {".local/lib/.venv/t", false},
      {".local/lib/_CPack_Packages/t", false},
      {".local/lib/checkout", false},     // the API's entry source file
      {".local/lib/screens", false},      // apps/pos-desktop/package.json
      {".local/lib/installed", true},     // only the built screens
      {".local/lib/link/t", false},       // resolved: it lies outside
      {".local/lib/tab\there", false},
      {".local/lib/bell\a", false},
      {".local/lib/100%", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_install_folder(home.path() / c.folder, folders.allowed_roots), c.safe) << c.folder;
  }
  // "/" is outside every root and is refused as well.
  EXPECT_FALSE(is_safe_install_folder("/", folders.allowed_roots));
}

// A safe request wins. An unsafe, empty or absent request falls back to the existing folder if
// that is safe, otherwise to the default. "~" is expanded against the home. The existing folder is
// accepted without being on disk, because "Anterior" is never created.
TEST(InstallFolder, ChoiceFallsFromRequestToExistingToDefault) {
  TempDir home("tikro-installer");
  const auto folders = folders_in(home.path());
  const fs::path existing = home.path() / ".local/lib/Anterior";
  struct Case {
    std::optional<std::string> requested;
    std::optional<fs::path> existing;
    fs::path expected;
  };
  const Case cases[] = {
      {"~/.local/lib/Nueva", existing, home.path() / ".local/lib/Nueva"},
      {"/", existing, existing},
      {"~/.local/lib/release", std::nullopt, folders.default_install_folder},
      {std::nullopt, existing, existing},
      {std::nullopt, home.path() / "Release/x", folders.default_install_folder},
      {"", std::nullopt, folders.default_install_folder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_install_folder(c.requested, c.existing, folders), c.expected) << c.requested.value_or("-");
  }
}

// The executable counts only when its own parent folder is named payload or installer-payload, so
// "z/payload/x" is passed over. The version comes from version.json beside it, otherwise from the
// installer's name ("...-2.3.4-linux" gives 2.3.4). An empty version or text that is not JSON
// gives "0.0.0".
TEST(Payload, FoundInItsPlacesWithItsVersion) {
  struct Case {
    std::vector<std::string> executables;  // relative to the resources
    std::string version_json;              // beside the first, when not empty
    std::string installer_name;
    std::string folder;                    // expected, relative
    std::string version;
  };
  const Case cases[] = {
      {{"payload/TIKRO-Brio", "b/payload/TIKRO-Brio"}, R"({"version": "1.2.3"})", "TIKRO-Brio-Setup", "payload", "1.2.3"},
      {{"z/payload/x/TIKRO-Brio", "a/payload/TIKRO-Brio"}, "", "TIKRO-Brio-Setup-2.3.4-linux", "a/payload", "2.3.4"},
      {{"release/installer-payload/TIKRO-Brio"}, R"({"version": ""})", "TIKRO-Brio-Setup", "release/installer-payload",
       "0.0.0"},
      {{"payload/TIKRO-Brio"}, "not json", "setup", "payload", "0.0.0"},
  };
  for (const auto& c : cases) {
    TempDir resources("tikro-installer");
    for (const auto& executable : c.executables) write_file(resources / executable, "elf");
    if (!c.version_json.empty()) {
      // version.json goes into the first executable's folder, which in both cases that write it is
      // the folder expected to be found.
      write_file(resources / fs::path(c.executables[0]).parent_path().string() / "version.json", c.version_json);
    }
    // The installer path is never created; only its name is read for the version.
    auto payload = find_payload(resources.path(), resources / c.installer_name);
    EXPECT_EQ(payload.folder, resources / c.folder) << c.installer_name;
    EXPECT_EQ(payload.executable, resources / c.folder / "TIKRO-Brio");
    EXPECT_EQ(payload.version, c.version) << c.installer_name;
  }
}

// A file with the right name outside a payload folder is ignored, so the search fails with this
// exact message.
TEST(Payload, MissingExecutableIsReported) {
  TempDir resources("tikro-installer");
  write_file(resources / "other/TIKRO-Brio", "not in a payload folder");
  try {
    find_payload(resources.path(), resources / "TIKRO-Brio-Setup");
    FAIL() << "found a payload";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No se encontro el ejecutable interno de TIKRO.");
  }
}

// What the shell reads back is exactly the text, whatever it holds.
TEST(Quoting, ShellWordsReadBackExactly) {
  // The texts cover single quotes, variable and command expansion, globbing, tilde, an option-like
  // word, the empty string and non-ASCII letters.
  const std::string texts[] = {"plain", "with space", "it's", "'''", "$HOME", "`id`", "$(id)", "a\"b\\c",
                               "semi;colon & amp | pipe", "*?[x]", "~", "-n", "", "ñandú"};
  for (const auto& text : texts) {
    core::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    // printf '%s' prints its argument as is, with no escapes and no newline. The output equals the
    // text only if the shell received exactly that one word.
    auto run = core::hidden_run_captured({"/bin/sh", "-c", "printf '%s' " + shell_quoted(text)}, std::move(options));
    EXPECT_EQ(run.output, text);
  }
}

// Plain arguments pass unchanged, and arguments with blanks are wrapped in double quotes. Inside
// the quotes, each $, ` and " gets two backslashes before it and each backslash becomes four, as
// case 3 shows. % is doubled everywhere, and the arguments are joined by spaces.
TEST(Quoting, DesktopExecValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::string value;
  };
  const Case cases[] = {
      {{"/opt/tikro/TIKRO-Brio"}, "/opt/tikro/TIKRO-Brio"},
      {{"/a b/x"}, "\"/a b/x\""},
      {{"/a$b`c\"d\\e"}, "\"/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e\""},
      {{"/100%"}, "/100%%"},
      {{"/bin/sh", "/x y/u.sh"}, "/bin/sh \"/x y/u.sh\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.arguments), c.value) << c.arguments[0];
}

// Each test gets a fresh temporary folder, with the old program at the target and the new program
// under new/.
class ExecutableReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(folder / "TIKRO-Brio", "old program");
    write_file(folder / "new/TIKRO-Brio", "new program");
  }
  TempDir folder{"tikro-installer"};
  fs::path target() const { return folder / "TIKRO-Brio"; }
  // A folder in the way of the new file's temporary name fails an attempt.
  void block() const { write_file(folder / ".TIKRO-Brio.new/inside", "x"); }
  // Removing the blocking folder lets the next attempt create the temporary file.
  void unblock() const { fs::remove_all(folder / ".TIKRO-Brio.new"); }
};

TEST_F(ExecutableReplacement, RetriesUntilTheWayIsFree) {
  block();
  std::vector<int> failed_attempts;
  // The callback runs after each failed attempt with a 1-based attempt number. Unblocking during
  // call 3 lets attempt 4 succeed, so exactly 1, 2, 3 are recorded.
  replace_executable(folder / "new/TIKRO-Brio", target(), [&](int attempt) {
    failed_attempts.push_back(attempt);
    if (attempt == 3) unblock();
  });
  EXPECT_EQ(failed_attempts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(core::read_file(target()), "new program");
  // A successful replacement leaves no .old copy behind.
  EXPECT_FALSE(fs::exists(folder / "TIKRO-Brio.old"));
}

// The blocker is never removed, so every attempt fails. The callback runs after each failure
// except the last, kReplaceAttempts - 1 times, and then replace_executable throws.
TEST_F(ExecutableReplacement, GivingUpLeavesTheOldExecutable) {
  block();
  int failures = 0;
  try {
    replace_executable(folder / "new/TIKRO-Brio", target(), [&](int) { ++failures; });
    FAIL() << "replaced";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no libero el ejecutable anterior de TIKRO Brio"), std::string::npos);
  }
  EXPECT_EQ(failures, kReplaceAttempts - 1);
  EXPECT_EQ(core::read_file(target()), "old program");
}

TEST_F(ExecutableReplacement, MissingNewFileLeavesTheOldExecutable) {
  // A missing new file throws and leaves the target's contents untouched.
  EXPECT_THROW(replace_executable(folder / "new/absent", target(), [](int) {}), std::runtime_error);
  EXPECT_EQ(core::read_file(target()), "old program");
}

// With no old file, the first attempt succeeds and the callback never runs. FAIL() inside it would
// mark the test failed if it did.
TEST_F(ExecutableReplacement, FirstInstallationNeedsNoOldFile) {
  fs::remove(target());
  replace_executable(folder / "new/TIKRO-Brio", target(), [](int) { FAIL(); });
  EXPECT_EQ(core::read_file(target()), "new program");
}

}  // namespace
}  // namespace tikro::installer
