#pragma once
// The uninstaller: a POSIX shell script in the installation folder with
// every path written out in full (quoted for the shell) at installation
// time. It removes nothing unless the installation marker is there and the
// folder is no source checkout; it removes the data folder (the database
// included) last but one, then the installation folder.
#include <filesystem>
#include <string>

#include "installer/desktop_entries.hpp"
#include "installer/install_folder.hpp"

namespace tikro::installer {

std::string uninstaller_script(const std::filesystem::path& install_folder, const UserFolders& folders);

}  // namespace tikro::installer
