#pragma once
// Folder resolution for every process of the program.
//
// Program folder (`bundled_root`): in a packaged build, the folder of the
// running executable (fully resolved through /proc/self/exe); in a
// development run, the root of the source tree. A build is packaged when the
// file "TIKRO-Brio.packaged" lies beside the executable (the installer puts it
// there).
//
// Data root (`data_root`), resolved on every call:
//   1. TIKRO_DATA_DIR, if set and not empty (made absolute);
//   2. packaged: "TIKRO Brio" under LOCALAPPDATA, else under XDG_DATA_HOME,
//      else under ~/.local/share;
//   3. development run: the program folder.
// The folder and its parents are created on every call; a failure to create it
// throws std::filesystem::filesystem_error.
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace tikro::core {

inline constexpr std::string_view kPackagedMarkerName = "TIKRO-Brio.packaged";
inline constexpr std::string_view kDataFolderName = "TIKRO Brio";

bool is_packaged_build();

// The running executable, fully resolved; throws std::filesystem::filesystem_error
// when it cannot be resolved.
std::filesystem::path executable_path();

// Folder of the running executable, fully resolved.
std::filesystem::path executable_folder();

std::filesystem::path bundled_root();
std::filesystem::path bundled_path(std::initializer_list<std::string_view> parts);

std::filesystem::path data_root();
std::filesystem::path data_path(std::initializer_list<std::string_view> parts);

// The product's folder under the user's local application data: "TIKRO Brio"
// under LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share. Not created.
// It is the data root of an installed copy (rule 2 above, whatever
// TIKRO_DATA_DIR says): the folder the installer cleans and the uninstaller
// removes.
std::filesystem::path user_application_folder();

// The user's home folder: HOME when set and absolute, else the account's entry.
std::filesystem::path home_folder();

// The user's configuration folder: XDG_CONFIG_HOME when set and absolute, else
// ~/.config. Not created here.
std::filesystem::path user_config_folder();

}  // namespace tikro::core
