#pragma once
// The installer's options ("Instalador de TIKRO Brio").
#include <optional>
#include <string>
#include <vector>

namespace tikro::installer {

struct CommandLine {
  std::optional<std::string> install_dir;  // preferred folder, used only when safe
  bool no_shortcuts = false;
  bool no_desktop_shortcut = false;
  bool taskbar_pin = false;  // accepted; pins nothing
  bool no_trust_publisher = false;
  bool no_launch = false;
  bool quiet = false;
  bool help = false;
};

// Throws std::invalid_argument naming an unknown option or a missing value.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();

}  // namespace tikro::installer
