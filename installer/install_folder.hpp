#pragma once
// Where the program may be installed. A folder is safe when it lies inside
// one of the allowed roots (~/.local/lib, and /opt when this user may write
// there), does not look like a source checkout or a build output of the
// program, and names no control character (its path is written into shell
// scripts and desktop entries).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::installer {

// The user's folders the installer works with, read once from the
// environment (tests build their own).
struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path data_home;      // XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path desktop;        // `xdg-user-dir DESKTOP`, else ~/Desktop
  std::filesystem::path temp;           // TMPDIR's folder, else the home folder
  std::filesystem::path program_data;   // the installed program's data root
  std::vector<std::filesystem::path> allowed_roots;
  std::filesystem::path default_install_folder;

  static UserFolders from_environment();
};

// Files at the root of a source checkout of the program (an installation
// has the screens' built files under apps/pos-desktop/dist, never their
// package.json).
inline constexpr std::string_view kCheckoutMarkers[] = {"CMakeLists.txt", "backend/api/app.cpp",
                                                       "apps/pos-desktop/package.json", "scripts/package.sh"};

bool has_control_character(std::string_view text);

// Whether the folder (its root alone) holds a file or folder that only a
// source checkout of the program has.
bool looks_like_source_checkout(const std::filesystem::path& folder);

// Fully resolved (a folder that does not exist yet is resolved as far as it
// exists), or made absolute when that fails.
std::filesystem::path resolved_folder(const std::filesystem::path& folder);

bool is_safe_install_folder(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& allowed_roots);

// "~" and "~/..." under the home folder; anything else unchanged.
std::filesystem::path expand_home(const std::string& path, const std::filesystem::path& home);

// The first safe one of: the requested folder, the existing installation's
// folder, the default folder; the default folder when none is safe. The
// result is resolved.
std::filesystem::path choose_install_folder(const std::optional<std::string>& requested,
                                            const std::optional<std::filesystem::path>& existing,
                                            const UserFolders& folders);

}  // namespace tikro::installer
