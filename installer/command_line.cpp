/*
 * Turns the installer's argument list into a CommandLine, with each recognised option setting one
 * field, and supplies the usage text. Arguments are read left to right, so a repeated
 * --install-dir keeps its last value and repeated flags have no further effect.
 */
#include "installer/command_line.hpp"

#include <stdexcept>

namespace tikro::installer {

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // In the separate form, the next argument is always taken as the folder, even when it starts
    // with dashes.
    if (argument == "--install-dir") {
      if (i + 1 >= arguments.size()) throw std::invalid_argument("--install-dir necesita una carpeta");
      command.install_dir = arguments[++i];
    } else if (argument.starts_with("--install-dir=")) {
      // "--install-dir=" with nothing after it stores an empty folder rather than throwing.
      command.install_dir = argument.substr(std::string("--install-dir=").size());
    } else if (argument == "--no-shortcuts") {
      command.no_shortcuts = true;
    } else if (argument == "--no-desktop-shortcut") {
      command.no_desktop_shortcut = true;
    } else if (argument == "--taskbar-pin") {
      command.taskbar_pin = true;
    } else if (argument == "--no-trust-publisher") {
      command.no_trust_publisher = true;
    } else if (argument == "--no-launch") {
      command.no_launch = true;
    } else if (argument == "--quiet") {
      command.quiet = true;
    } else if (argument == "--help" || argument == "-h") {
      command.help = true;
    } else {
      // Any other argument, positional ones included, throws at the first occurrence, so no partly
      // parsed CommandLine is ever returned.
      throw std::invalid_argument("opcion desconocida: " + argument);
    }
  }
  return command;
}

// Lists the same options parse_command_line accepts; "-h" is accepted but not listed.
std::string usage_text() {
  return "Instalador de TIKRO Brio\n\n"
         "  --install-dir CARPETA   carpeta de instalacion preferida (solo si es segura)\n"
         "  --no-shortcuts          no crear accesos\n"
         "  --no-desktop-shortcut   no crear el acceso en el escritorio\n"
         "  --taskbar-pin           aceptada; no fija nada\n"
         "  --no-trust-publisher    aceptada; el instalador nunca cambia almacenes de certificados\n"
         "  --no-launch             no iniciar TIKRO Brio al terminar\n"
         "  --quiet                 sin pantallas ni comprobaciones; errores solo en el registro\n";
}

}  // namespace tikro::installer
