#pragma once
// The fixed names of an installation: what the installer writes and what
// the uninstaller and the updater look for.
#include <string_view>

namespace tikro::installer {

inline constexpr std::string_view kProductName = "TIKRO Brio";
inline constexpr std::string_view kPublisher = "Nimbral";
inline constexpr std::string_view kExecutableName = "TIKRO-Brio";
inline constexpr std::string_view kSetupName = "TIKRO-Brio-Setup";
inline constexpr std::string_view kMarkerName = ".tikro-brio-install";
inline constexpr std::string_view kMarkerContent = "TIKRO_BRIO_INSTALL_MARKER_V1\n";
inline constexpr std::string_view kUninstallerName = "Desinstalar TIKRO Brio.sh";
inline constexpr std::string_view kLogName = "tikro-brio-installer.log";
inline constexpr std::string_view kIconName = "tikro-brio.svg";
inline constexpr std::string_view kDefaultFolderName = "TIKRO Brio";
// Desktop entries (file names under the applications folder and the desktop).
inline constexpr std::string_view kDesktopEntryName = "tikro-brio.desktop";
inline constexpr std::string_view kUninstallDesktopEntryName = "tikro-brio-uninstall.desktop";
// The uninstall entry: a key=value file under $XDG_DATA_HOME/tikro-brio/.
inline constexpr std::string_view kUninstallEntryFolder = "tikro-brio";
inline constexpr std::string_view kUninstallEntryName = "uninstall.conf";

}  // namespace tikro::installer
