/*
 * Builds the text of the uninstaller shell script, with every path quoted through shell_quoted at
 * installation time. The script first refuses unless the marker exists and no checkout marker or
 * release folder is present. It then kills the program's processes and an updater-started
 * installer, and removes the shortcuts and the uninstall record. Last it deletes the data folder,
 * the product's temp folder and the installation folder.
 */
#include "installer/uninstaller_script.hpp"

#include <sstream>

#include "installer/install_names.hpp"
#include "installer/quoting.hpp"
#include "installer/uninstall_entry.hpp"

namespace tikro::installer {

namespace fs = std::filesystem;

std::string uninstaller_script(const fs::path& install_folder, const UserFolders& folders) {
  auto q = [](const fs::path& path) { return shell_quoted(path.string()); };
  const auto shortcuts = shortcut_paths(folders);
  const auto executable = install_folder / std::string(kExecutableName);
  std::ostringstream s;
  s << "#!/bin/sh\n";
  s << "[ -f " << q(install_folder / std::string(kMarkerName)) << " ] || exit 1\n";
  for (std::string_view marker : kCheckoutMarkers) {
    s << "[ -e " << q(install_folder / std::string(marker)) << " ] && exit 1\n";
  }
  s << "[ -e " << q(install_folder / "release") << " ] && exit 1\n";
  // The installed program's processes (found by their executable file, also
  // when it was replaced since they started), then an installer the updater
  // started from the data folder (never another program's installer).
  s << "for p in /proc/[0-9]*; do case \"$(readlink \"$p/exe\" 2>/dev/null)\" in " << q(executable) << "|"
    << q(executable.string() + " (deleted)") << ") kill -9 \"${p#/proc/}\" 2>/dev/null;; esac; done\n";
  s << "for p in /proc/[0-9]*; do case \"$(readlink \"$p/exe\" 2>/dev/null)\" in "
    << q(folders.program_data / "local" / "updates") << "/*/" << kSetupName
    << "*) kill -9 \"${p#/proc/}\" 2>/dev/null;; esac; done\n";
  s << "rm -f " << q(shortcuts.menu_entry) << " " << q(shortcuts.desktop_entry) << " " << q(shortcuts.icon)
    << " 2>/dev/null\n";
  s << "rm -f " << q(shortcuts.uninstall_menu_entry) << " " << q(uninstall_entry_file(folders.data_home))
    << " 2>/dev/null; rmdir " << q(uninstall_entry_file(folders.data_home).parent_path()) << " 2>/dev/null\n";
  // The shell moves out of the folders about to be deleted, using / when the temp folder is
  // missing.
  s << "cd " << q(folders.temp) << " 2>/dev/null || cd /\n";
  // The data folder gets its own checkout check with the first two markers, and a hit exits before
  // any rm -rf.
  for (std::string_view marker : {kCheckoutMarkers[0], kCheckoutMarkers[1]}) {
    s << "[ -e " << q(folders.program_data / std::string(marker)) << " ] && exit 1\n";
  }
  s << "rm -rf " << q(folders.program_data) << "\n";
  s << "rm -rf " << q(folders.temp / std::string(kProductName)) << "\n";
  // The installation folder, which holds this script, goes last.
  s << "rm -rf " << q(install_folder) << "\n";
  return s.str();
}

}  // namespace tikro::installer
