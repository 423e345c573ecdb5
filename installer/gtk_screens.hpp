#pragma once
// The installer's windows (GTK 3, drawn on a canvas): options with the
// equipment checks, progress, success, and the error box. Nothing when no
// display can be opened: the caller then takes the no-screen path.
//
// TIKRO_SETUP_SCREENSHOT_DIR (tests): each window writes what it drew to
// "{options,progress,success}.png" there, and the options window presses
// its button by itself once nothing blocks.
#include <memory>

#include "installer/install_screens.hpp"
#include "installer/installation.hpp"

namespace tikro::installer {

std::unique_ptr<InstallScreens> open_gtk_screens(int* argc, char*** argv, const InstallerRun& run);

}  // namespace tikro::installer
