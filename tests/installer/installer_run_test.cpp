// The installer run as a program for a throw-away user: what it writes, what
// it keeps, where it refuses to go, and its uninstaller.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/installer_user.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::testing {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as "<missing>", so the comparisons below fail with a readable
// value instead of an exception.
std::string text_of(const fs::path& file) { return core::read_file(file).value_or("<missing>"); }

// Each line is split at its first '=', so a value may itself hold '='. Lines without '=' are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> key_values(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text_of(file));
  std::string line;
  while (std::getline(lines, line)) {
    auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

TEST(InstallerRun, QuietInstallWritesTheProgramItsRecordsAndItsEntries) {
  InstallerUser user;
  // /bin/sleep serves as the payload, so the installed copy can be compared byte for byte and
  // later run as a long-lived process.
  user.set_payload("/bin/sleep", "0.2.0");
  auto run = user.run_setup({"--quiet", "--no-launch"});
  // On failure the installer's log is printed next to the exit code.
  ASSERT_EQ(run.exit_code, 0) << text_of(user.temp() / "tikro-brio-installer.log");

  const fs::path folder = user.default_folder();
  EXPECT_EQ(text_of(folder / "TIKRO-Brio"), text_of("/bin/sleep"));
  // The owner's execute bit must be set on the installed program.
  EXPECT_TRUE((fs::status(folder / "TIKRO-Brio").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The exact marker text matters: the uninstaller refuses to remove anything without this file.
  EXPECT_EQ(text_of(folder / ".tikro-brio-install"), "TIKRO_BRIO_INSTALL_MARKER_V1\n");
  EXPECT_TRUE(fs::exists(folder / "TIKRO-Brio.packaged"));
  // The built screen holds the version, which shows it came from this payload.
  EXPECT_EQ(text_of(folder / "apps/pos-desktop/dist/index.html"), "<p>0.2.0</p>\n");
  EXPECT_TRUE(fs::exists(folder / "tikro-brio.svg"));
  // Configuration and version records of the payload never reach the folder.
  EXPECT_FALSE(fs::exists(folder / ".env"));
  EXPECT_FALSE(fs::exists(folder / "version.json"));
  EXPECT_FALSE(fs::exists(folder / "TIKRO-Brio.old"));

  // The uninstall path is wrapped in single quotes because the script's name contains blanks. The
  // map must match exactly, so any extra key fails the test.
  const auto entry = key_values(user.entry_file());
  const std::map<std::string, std::string> expected{
      {"DisplayName", "TIKRO Brio"},
      {"DisplayVersion", "0.2.0"},
      {"Publisher", "Nimbral"},
      {"InstallLocation", folder.string()},
      {"DisplayIcon", (folder / "TIKRO-Brio").string()},
      {"UninstallString", "'" + (folder / "Desinstalar TIKRO Brio.sh").string() + "'"},
      {"NoModify", "1"},
      {"NoRepair", "1"},
  };
  EXPECT_EQ(entry, expected);

  EXPECT_NE(text_of(user.applications() / "tikro-brio.desktop").find("Name=TIKRO Brio\n"), std::string::npos);
  // The desktop shortcut is a copy of the menu entry.
  EXPECT_EQ(text_of(user.desktop() / "tikro-brio.desktop"), text_of(user.applications() / "tikro-brio.desktop"));
  EXPECT_NE(text_of(user.applications() / "tikro-brio-uninstall.desktop").find("Name=Desinstalar TIKRO Brio\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(user.home() / ".local/share/icons/hicolor/scalable/apps/tikro-brio.svg"));
  EXPECT_NE(text_of(user.temp() / "tikro-brio-installer.log").find("Instalacion completada"), std::string::npos);
}

// --no-desktop-shortcut drops only the desktop copy, while --no-shortcuts drops both.
// --taskbar-pin and --no-trust-publisher are accepted and change neither, unlike the unknown
// option tested further down.
TEST(InstallerRun, ShortcutOptionsLeaveOutTheirEntries) {
  struct Case {
    std::vector<std::string> options;
    bool menu, desktop;
  };
  const Case cases[] = {
      {{"--no-desktop-shortcut"}, true, false},
      {{"--no-shortcuts"}, false, false},
      {{"--taskbar-pin", "--no-trust-publisher"}, true, true},
  };
  for (const auto& c : cases) {
    InstallerUser user;
    user.set_payload("/bin/sleep", "0.2.0");
    std::vector<std::string> arguments{"--quiet", "--no-launch"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(user.run_setup(arguments).exit_code, 0);
    // The first option labels the case in failure messages.
    EXPECT_EQ(fs::exists(user.applications() / "tikro-brio.desktop"), c.menu) << c.options[0];
    EXPECT_EQ(fs::exists(user.desktop() / "tikro-brio.desktop"), c.desktop) << c.options[0];
    // The uninstall entry is the installation's record, not a shortcut.
    EXPECT_TRUE(fs::exists(user.applications() / "tikro-brio-uninstall.desktop")) << c.options[0];
  }
}

// The first install goes to a non-default folder. Stale .env, version.json and asset files are
// then planted in both the install and data folders, beside a database. The second run gives no
// --install-dir and a new payload. It must reuse the recorded folder, never create the default
// one, remove the stale files, keep the database and record 0.3.0.
TEST(InstallerRun, ReinstallRemovesOldRecordsKeepsTheDatabaseAndStaysInItsFolder) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  const fs::path elsewhere = user.home() / ".local/lib/Caja principal";
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch", "--install-dir", elsewhere.string()}).exit_code, 0);
  ASSERT_TRUE(fs::exists(elsewhere / "TIKRO-Brio"));

  write_file(user.data_folder() / "local/sqlite/tikro_kora_pos.db", "the store");
  for (const auto& base : {elsewhere, user.data_folder()}) {
    write_file(base / ".env", "OLD=1\n");
    write_file(base / "version.json", "{\"version\": \"0.1.0\"}\n");
  }
  write_file(elsewhere / "apps/pos-desktop/dist/assets/old-1234.js", "old");
  // /bin/true differs from /bin/sleep, so the later comparison proves the executable was replaced.
  user.set_payload("/bin/true", "0.3.0");
  // Without --install-dir: the recorded installation's folder.
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch"}).exit_code, 0);

  EXPECT_EQ(text_of(elsewhere / "TIKRO-Brio"), text_of("/bin/true"));
  EXPECT_FALSE(fs::exists(user.default_folder()));
  for (const auto& base : {elsewhere, user.data_folder()}) {
    EXPECT_FALSE(fs::exists(base / ".env")) << base;
    EXPECT_FALSE(fs::exists(base / "version.json")) << base;
  }
  EXPECT_FALSE(fs::exists(elsewhere / "apps/pos-desktop/dist/assets/old-1234.js"));
  EXPECT_EQ(text_of(user.data_folder() / "local/sqlite/tikro_kora_pos.db"), "the store");
  EXPECT_EQ(key_values(user.entry_file())["DisplayVersion"], "0.3.0");
}

TEST(InstallerRun, UnsafeFoldersAreIgnoredForTheDefault) {
  const std::vector<std::string> requested{
      "/",
      "~/.local/lib/Release/TIKRO",
      "~/.local/lib/RELEASE",
      "~/.local/lib/x/rElEaSe/y",
      "~/.local/lib/.git/TIKRO",
      "~/.local/lib",
      "~/Documentos/TIKRO",
      "~/.local/lib/dos\nlineas",
      "~/.local/lib/100%",
  };
  // A fresh user per folder means each run starts with no recorded installation to fall back on.
  // Every refused request must therefore end in the default folder.
  for (const auto& folder : requested) {
    InstallerUser user;
    user.set_payload("/bin/sleep", "0.2.0");
    ASSERT_EQ(user.run_setup({"--quiet", "--no-launch", "--install-dir", folder}).exit_code, 0) << folder;
    EXPECT_TRUE(fs::exists(user.default_folder() / "TIKRO-Brio")) << folder;
    // Nothing may be created at the refused locations either.
    EXPECT_FALSE(fs::exists(user.home() / ".local/lib/Release")) << folder;
    EXPECT_FALSE(fs::exists(user.home() / "Documentos")) << folder;
  }
}

// A folder holding CMakeLists.txt is treated as a source tree and refused, even though its path is
// under an allowed root and its name looks ordinary.
TEST(InstallerRun, SourceCheckoutIsNeverAnInstallationFolder) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  const fs::path checkout = user.home() / ".local/lib/tikro";
  write_file(checkout / "CMakeLists.txt", "project(x)\n");
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch", "--install-dir", checkout.string()}).exit_code, 0);
  EXPECT_FALSE(fs::exists(checkout / "TIKRO-Brio"));
  EXPECT_TRUE(fs::exists(user.default_folder() / "TIKRO-Brio"));
}

// Without a payload, the exit code is 1, the message reaches the log and no folder is created.
TEST(InstallerRun, MissingPayloadFailsWithItsMessage) {
  InstallerUser user;
  auto run = user.run_setup({"--quiet", "--no-launch"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(text_of(user.temp() / "tikro-brio-installer.log").find("No se encontro el ejecutable interno de TIKRO."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(user.default_folder()));
}

// An unknown option fails before anything is installed.
TEST(InstallerRun, UnknownOptionFails) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  EXPECT_EQ(user.run_setup({"--quiet", "--shortcuts-everywhere"}).exit_code, 1);
  EXPECT_FALSE(fs::exists(user.default_folder()));
}

TEST(InstallerRun, WithoutDisplayTheScreensGiveWayToTheTerminal) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  // Without --quiet the run is expected to print its result to the terminal, so the test depends
  // on setup having no screen to show.
  auto run = user.run_setup({"--no-launch"});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("TIKRO Brio se instalo correctamente.\n\nPor favor reinicie su dispositivo"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::exists(user.desktop() / "tikro-brio.desktop"));
}

// The payload script writes its working directory. Without --no-launch, the installer must start
// it from the installation folder.
TEST(InstallerRun, LaunchStartsTheInstalledProgramInItsFolder) {
  InstallerUser user;
  const fs::path started = user.home() / "started.txt";
  user.set_payload_script("#!/bin/sh\npwd > '" + started.string() + "'\n", "0.2.0");
  ASSERT_EQ(user.run_setup({"--quiet"}).exit_code, 0);
  // The file is awaited until it ends in a newline, so a half-written line is never compared.
  ASSERT_TRUE(eventually([&] { return core::read_file(started).value_or("").ends_with("\n"); }));
  EXPECT_EQ(text_of(started), user.default_folder().string() + "\n");
}

TEST(InstallerRun, ExecutableIsReplacedWhileAnOldCopyRunsAndTheCopyIsStopped) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch"}).exit_code, 0);
  const fs::path installed = user.default_folder() / "TIKRO-Brio";
  // The installed copy runs sleep 300, so it is still alive when the reinstall begins.
  auto old_copy = core::hidden_popen({installed.string(), "300"});
  // An unrelated program of the same name elsewhere keeps running.
  const fs::path other = user.home() / "otro/TIKRO-Brio";
  fs::create_directories(other.parent_path());
  fs::copy_file("/bin/sleep", other);
  auto unrelated = core::hidden_popen({other.string(), "300"});
  // The wait continues until /proc shows the process running the installed file, so the reinstall
  // really meets a running copy.
  ASSERT_TRUE(eventually([&] { return fs::read_symlink("/proc/" + std::to_string(old_copy.pid()) + "/exe") == installed; }));

  user.set_payload("/bin/true", "0.3.0");
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch"}).exit_code, 0);
  EXPECT_EQ(text_of(installed), text_of("/bin/true"));
  // The old copy must end within 20 seconds, while the same-named program elsewhere keeps running.
  // Copies are therefore matched by executable path, not by name.
  EXPECT_TRUE(eventually([&] { return old_copy.poll().has_value(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(unrelated.poll().has_value());
  // Neither the backup name nor the temporary name from the replacement may remain.
  for (const char* leftover : {"TIKRO-Brio.old", ".TIKRO-Brio.new"}) {
    EXPECT_FALSE(fs::exists(user.default_folder() / leftover)) << leftover;
  }
  // The unrelated process is killed and reaped so it does not outlive the test.
  unrelated.kill();
  unrelated.wait();
}

// After one install, data, a temporary cache and another program's folder are added, and the
// installed copy is left running. The uninstaller must remove everything listed below and stop
// that copy, but keep the other program's file.
TEST(InstallerRun, UninstallerRemovesEverythingItInstalledAndTheData) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch"}).exit_code, 0);
  write_file(user.data_folder() / "local/sqlite/tikro_kora_pos.db", "the store");
  write_file(user.temp() / "TIKRO Brio/cache", "x");
  write_file(user.home() / ".local/lib/Otro programa/keep", "keep");
  auto running = core::hidden_popen({(user.default_folder() / "TIKRO-Brio").string(), "300"});

  auto run = user.run_uninstaller(user.default_folder());
  EXPECT_EQ(run.exit_code, 0);
  for (const fs::path& gone :
       {user.default_folder(), user.data_folder(), user.temp() / "TIKRO Brio", user.entry_file(),
        user.applications() / "tikro-brio.desktop", user.applications() / "tikro-brio-uninstall.desktop",
        user.desktop() / "tikro-brio.desktop",
        user.home() / ".local/share/icons/hicolor/scalable/apps/tikro-brio.svg"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(eventually([&] { return running.poll().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(text_of(user.home() / ".local/lib/Otro programa/keep"), "keep");
}

TEST(InstallerRun, UninstallerWithoutTheMarkerRemovesNothing) {
  InstallerUser user;
  user.set_payload("/bin/sleep", "0.2.0");
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch"}).exit_code, 0);
  write_file(user.data_folder() / "local/sqlite/tikro_kora_pos.db", "the store");
  // Without the marker, the uninstaller exits with 1 and every file it would remove stays in
  // place, the data included.
  fs::remove(user.default_folder() / ".tikro-brio-install");

  EXPECT_EQ(user.run_uninstaller(user.default_folder()).exit_code, 1);
  EXPECT_TRUE(fs::exists(user.default_folder() / "TIKRO-Brio"));
  EXPECT_EQ(text_of(user.data_folder() / "local/sqlite/tikro_kora_pos.db"), "the store");
  EXPECT_TRUE(fs::exists(user.entry_file()));
  EXPECT_TRUE(fs::exists(user.applications() / "tikro-brio.desktop"));
}

// Quotes, "$", backquotes and blanks reach the script and the desktop
// entries as plain characters: nothing is expanded or run.
TEST(InstallerRun, PathWithShellCharactersInstallsLaunchesAndUninstallsExactly) {
  InstallerUser user;
  const fs::path started = user.home() / "started.txt";
  user.set_payload_script("#!/bin/sh\npwd > '" + started.string() + "'\n", "0.2.0");
  // The folder name holds double and single quotes, $HOME, a backquoted command and a backslash.
  // The sibling's name is the folder's name cut before its first double quote. If the path were
  // split or expanded, the sibling, the home or the temporary folder would be touched.
  const fs::path folder = user.home() / ".local/lib/Caja \"O'Neil\" $HOME `touch pwned` \\n";
  const fs::path sibling = user.home() / ".local/lib/Caja ";
  write_file(sibling / "keep", "keep");
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch", "--install-dir", folder.string()}).exit_code, 0);
  ASSERT_TRUE(fs::exists(folder / "TIKRO-Brio"));

  // The menu entry, started as a desktop starts it.
  core::ProcessOptions options;
  // The throw-away user's environment makes gio read that user's entries.
  options.env = user.environment();
  options.timeout = std::chrono::seconds(30);
  options.err = core::ProcessOptions::null_device();
  // gio launch parses the entry's Exec value the way a desktop does, so the launch tests
  // desktop_exec_value's quoting end to end.
  auto launched = core::hidden_run_captured({"gio", "launch", (user.applications() / "tikro-brio.desktop").string()},
                                            std::move(options));
  EXPECT_EQ(launched.exit_code, 0);
  ASSERT_TRUE(eventually([&] { return core::read_file(started).value_or("").ends_with("\n"); }, std::chrono::seconds(20)));
  EXPECT_EQ(text_of(started), folder.string() + "\n");

  // No file from the backquoted command may appear, here or in the places checked after
  // uninstalling.
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  auto run = user.run_uninstaller(folder);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(user.temp() / "pwned"));
  EXPECT_EQ(text_of(sibling / "keep"), "keep");
  EXPECT_FALSE(fs::exists(user.home() / "pwned"));
  // The allowed root itself must survive the uninstall.
  EXPECT_TRUE(fs::exists(user.home() / ".local/lib"));
}

}  // namespace
}  // namespace tikro::testing
