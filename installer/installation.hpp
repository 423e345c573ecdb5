#pragma once
// One run of the installer: payload and version, the folder, the options,
// then the stages with their percentages and texts, each reported to the
// screens. Exit code 0 after a successful installation; 1 when the person
// cancels the options screen or anything fails (the error then goes to the
// log and, unless quiet, to the screens).
#include <filesystem>
#include <string>

#include "installer/command_line.hpp"
#include "installer/install_folder.hpp"
#include "installer/install_screens.hpp"
#include "installer/installer_log.hpp"

namespace tikro::installer {

struct InstallerRun {
  std::filesystem::path resources;       // the folder holding "payload"
  std::filesystem::path installer_file;  // the installer's own file (its name may carry the version)
  UserFolders folders;
  CommandLine command;
};

// Exit code. `screens` is used only when not quiet.
int run_installer(const InstallerRun& run, InstallScreens& screens, const InstallerLog& log);

}  // namespace tikro::installer
