// TIKRO-Brio: one executable with three roles (launcher, API server, screen
// gateway), chosen by the command line.
#include <cstring>
#include <iostream>

#include "backend/core/settings.hpp"
#include "backend/core/version.hpp"
#include "desktop_launcher/configuration_report.hpp"
#include "desktop_launcher/server_roles.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "TIKRO Brio " << tikro::core::kProgramVersion << "\n";
      return 0;
    }
  }
  if (argc == 2 && std::strcmp(argv[1], "--serve-api") == 0) return tikro::launcher::serve_api();
  if (argc == 2 && std::strcmp(argv[1], "--serve-screen") == 0) return tikro::launcher::serve_screen();
  if (argc > 1) {
    std::cerr << "TIKRO Brio " << tikro::core::kProgramVersion << ": role not implemented yet: " << argv[1] << "\n";
    return 1;
  }
  try {
    tikro::launcher::report_configuration(std::cout);
  } catch (const tikro::core::SettingsError& error) {
    std::cerr << "TIKRO Brio: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
