/*
 * Writes and reads back the installation record. write_uninstall_entry serializes the eight key
 * lines and replaces the file atomically. existing_installation reads only its InstallLocation
 * line to find an earlier installation. uninstall_entry_file gives both the same path under the
 * data home, which the uninstaller script also deletes.
 */
#include "installer/uninstall_entry.hpp"

#include <sstream>

#include "backend/core/atomic_file.hpp"
#include "backend/core/read_file.hpp"
#include "installer/install_names.hpp"
#include "installer/quoting.hpp"

namespace tikro::installer {

namespace fs = std::filesystem;

fs::path uninstall_entry_file(const fs::path& data_home) {
  return data_home / std::string(kUninstallEntryFolder) / std::string(kUninstallEntryName);
}

void write_uninstall_entry(const fs::path& data_home, const UninstallEntry& entry) {
  std::ostringstream text;
  text << "DisplayName=" << kProductName << "\n"
       << "DisplayVersion=" << entry.display_version << "\n"
       << "Publisher=" << kPublisher << "\n"
       << "InstallLocation=" << entry.install_location.string() << "\n"
       << "DisplayIcon=" << (entry.install_location / std::string(kExecutableName)).string() << "\n"
       << "UninstallString=" << shell_quoted(entry.uninstaller.string()) << "\n"
       << "NoModify=1\n"
       << "NoRepair=1\n";
  auto file = uninstall_entry_file(data_home);
  // The record's folder may not exist yet on a first installation.
  fs::create_directories(file.parent_path());
  core::write_file_atomically(file, text.str(),
                              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
}

std::optional<fs::path> existing_installation(const fs::path& data_home) {
  auto text = core::read_file(uninstall_entry_file(data_home));
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  constexpr std::string_view kKey = "InstallLocation=";
  // Only the first InstallLocation line counts: a relative path or a folder without the executable
  // gives nothing, and later lines are not tried. The value is taken verbatim, as it is written
  // unquoted.
  while (std::getline(lines, line)) {
    if (!line.starts_with(kKey)) continue;
    fs::path folder(line.substr(kKey.size()));
    std::error_code ec;
    if (folder.is_absolute() && fs::is_regular_file(folder / std::string(kExecutableName), ec)) return folder;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tikro::installer
