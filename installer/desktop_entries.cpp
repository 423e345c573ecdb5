/*
 * Builds the desktop entry files that put the installed program in the menu and on the desktop,
 * and writes them. shortcut_paths derives each file's location from the user's folders. The two
 * entry builders produce the file text, escaping values through desktop_exec_value and
 * desktop_string_value. write_desktop_entry stores a file with launcher permissions.
 * mark_desktop_entry_trusted then flags a desktop copy through gio, ignoring any failure.
 */
#include "installer/desktop_entries.hpp"

#include <sstream>

#include "backend/core/atomic_file.hpp"
#include "backend/core/process.hpp"
#include "installer/install_names.hpp"
#include "installer/quoting.hpp"

namespace tikro::installer {

namespace fs = std::filesystem;

// The menu entry and the uninstall entry both go in data_home/applications. The desktop shortcut
// uses the same file name as the menu entry but sits in the desktop folder.
ShortcutPaths shortcut_paths(const UserFolders& folders) {
  auto applications = folders.data_home / "applications";
  return {applications / std::string(kDesktopEntryName), folders.desktop / std::string(kDesktopEntryName),
          applications / std::string(kUninstallDesktopEntryName),
          folders.data_home / "icons" / "hicolor" / "scalable" / "apps" / std::string(kIconName)};
}

std::string program_desktop_entry(const fs::path& install_folder) {
  auto executable = install_folder / std::string(kExecutableName);
  auto icon = install_folder / std::string(kIconName);
  std::error_code ec;
  // The error_code overload treats a failed status check as a missing icon instead of throwing. In
  // that case the executable's path becomes the Icon value.
  if (!fs::is_regular_file(icon, ec)) icon = executable;
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << kProductName << "\n"
       << "Comment=Sistema POS TIKRO Brio\n"
       << "Exec=" << desktop_exec_value({executable.string()}) << "\n"
       << "Path=" << desktop_string_value(install_folder.string()) << "\n"
       << "Icon=" << desktop_string_value(icon.string()) << "\n"
       << "Terminal=false\n"
       << "Categories=Office;Finance;\n"
       << "StartupWMClass=TIKRO-Brio\n";
  return text.str();
}

std::string uninstall_desktop_entry(const fs::path& uninstaller, const fs::path& install_folder) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=Desinstalar " << kProductName << "\n"
       << "Comment=Quitar " << kProductName << " y sus datos de este equipo\n"
       << "Exec=" << desktop_exec_value({"/bin/sh", uninstaller.string()}) << "\n"
       << "Path=/\n"
       << "Icon=" << desktop_string_value((install_folder / std::string(kIconName)).string()) << "\n"
       << "Terminal=false\n"
       << "Categories=Office;\n";
  return text.str();
}

void write_desktop_entry(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  // The mode is 0755: the owner can read, write and execute, and group and others can read and
  // execute. Exceptions from creating the folder or writing the file propagate to the caller.
  core::write_file_atomically(file, content,
                              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

void mark_desktop_entry_trusted(const fs::path& file) {
  try {
    core::ProcessOptions options;
    // A five-second limit bounds the wait on gio. Output and errors go to the null device, and the
    // exit status is not checked.
    options.timeout = std::chrono::seconds(5);
    options.out = core::ProcessOptions::null_device();
    options.err = core::ProcessOptions::null_device();
    core::hidden_run({"gio", "set", file.string(), "metadata::trusted", "true"}, std::move(options));
  } catch (const std::exception&) {
  }
}

}  // namespace tikro::installer
