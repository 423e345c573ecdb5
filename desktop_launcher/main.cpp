// TIKRO-Brio: one executable with three roles, chosen by the command line:
// nothing (the launcher), --serve-api (the API server) and --serve-screen
// (the screen gateway). --version and --print-configuration are diagnostics.
#include <cstring>
#include <iostream>

#include "backend/core/settings.hpp"
#include "backend/core/version.hpp"
#include "desktop_launcher/configuration_report.hpp"
#include "desktop_launcher/launcher.hpp"
#include "desktop_launcher/server_roles.hpp"

namespace {

int print_configuration() {
  try {
    tikro::launcher::report_configuration(std::cout);
  } catch (const tikro::core::SettingsError& error) {
    std::cerr << "TIKRO Brio: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "TIKRO Brio " << tikro::core::kProgramVersion << "\n";
      return 0;
    }
  }
  if (argc == 1) return tikro::launcher::run_launcher();
  if (argc == 2 && std::strcmp(argv[1], "--serve-api") == 0) return tikro::launcher::serve_api();
  if (argc == 2 && std::strcmp(argv[1], "--serve-screen") == 0) return tikro::launcher::serve_screen();
  if (argc == 2 && std::strcmp(argv[1], "--print-configuration") == 0) return print_configuration();
  std::cerr << "TIKRO Brio " << tikro::core::kProgramVersion << ": unknown argument: " << argv[1] << "\n";
  return 1;
}
