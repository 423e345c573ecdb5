#pragma once
// The program's places in the desktop: the menu entry (the applications
// folder), the desktop shortcut, the "Desinstalar TIKRO Brio" entry, and the
// icon in the user's icon theme.
#include <filesystem>
#include <functional>
#include <string>

#include "installer/install_folder.hpp"

namespace tikro::installer {

struct ShortcutPaths {
  std::filesystem::path menu_entry;
  std::filesystem::path desktop_entry;
  std::filesystem::path uninstall_menu_entry;
  std::filesystem::path icon;  // hicolor scalable
};

ShortcutPaths shortcut_paths(const UserFolders& folders);

// The entry that starts the installed program: Exec the executable, Path the
// installation folder, Icon the installed icon (the executable when the icon
// is missing), Comment "Sistema POS TIKRO Brio".
std::string program_desktop_entry(const std::filesystem::path& install_folder);
// The entry that runs the uninstaller script with /bin/sh.
std::string uninstall_desktop_entry(const std::filesystem::path& uninstaller,
                                    const std::filesystem::path& install_folder);

// Writes the entry (its folder created, mode 0755 as launchers on a desktop
// want), then runs `mark_trusted` for a desktop shortcut. Throws on a write
// failure; the caller logs it and goes on.
void write_desktop_entry(const std::filesystem::path& file, const std::string& content);

// Marks a desktop shortcut as trusted for desktops that ask (GNOME's
// metadata::trusted through gio); failures are ignored.
void mark_desktop_entry_trusted(const std::filesystem::path& file);

}  // namespace tikro::installer
