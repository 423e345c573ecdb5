// TIKRO-Brio-Setup: installs, upgrades and repairs TIKRO Brio for the
// current user (installer/installation.hpp).
#include <iostream>
#include <memory>

#include "backend/core/paths.hpp"
#include "installer/command_line.hpp"
#include "installer/gtk_screens.hpp"
#include "installer/install_names.hpp"
#include "installer/installation.hpp"
#include "installer/text_screens.hpp"

int main(int argc, char** argv) {
  using namespace tikro::installer;
  CommandLine command;
  try {
    // argv + 1 skips the program's own name; a parse error prints the message and the usage to
    // standard error and exits 1.
    command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << "\n\n" << usage_text();
    return 1;
  }
  if (command.help) {
    std::cout << usage_text();
    return 0;
  }
  InstallerRun run;
  run.folders = UserFolders::from_environment();
  std::error_code ec;
  // The installer's own file, found through /proc/self/exe; its folder is where find_payload
  // looks. On error ec is set and both paths stay empty.
  run.installer_file = std::filesystem::canonical("/proc/self/exe", ec);
  run.resources = run.installer_file.parent_path();
  run.command = command;
  const InstallerLog log(run.folders.temp / std::string(kLogName));
  // Quiet runs never try to open a display; otherwise terminal output is used when
  // open_gtk_screens returns null.
  if (command.quiet) {
    NoScreens none;
    return run_installer(run, none, log);
  }
  std::unique_ptr<InstallScreens> screens = open_gtk_screens(&argc, &argv, run);
  if (!screens) screens = std::make_unique<TextScreens>();
  return run_installer(run, *screens, log);
}
