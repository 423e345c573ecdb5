#pragma once
// The record of an installation that the uninstall list of the desktop
// would keep: eight key=value lines in $XDG_DATA_HOME/tikro-brio/uninstall.conf,
// written with the uninstaller and removed by it.
#include <filesystem>
#include <optional>
#include <string>

namespace tikro::installer {

struct UninstallEntry {
  std::string display_version;
  std::filesystem::path install_location;
  std::filesystem::path uninstaller;
};

std::filesystem::path uninstall_entry_file(const std::filesystem::path& data_home);

// DisplayName, DisplayVersion, Publisher, InstallLocation, DisplayIcon,
// UninstallString (the script's path quoted for the shell), NoModify=1,
// NoRepair=1. Written to a temporary file renamed over the old one.
void write_uninstall_entry(const std::filesystem::path& data_home, const UninstallEntry& entry);

// The folder of the recorded installation when it holds the executable;
// nothing on any failure.
std::optional<std::filesystem::path> existing_installation(const std::filesystem::path& data_home);

}  // namespace tikro::installer
