// TIKRO-Brio: one executable with three roles (launcher, API server, screen
// gateway), chosen by the command line.
#include <cstring>
#include <iostream>

#include "backend/core/settings.hpp"
#include "backend/core/version.hpp"
#include "desktop_launcher/configuration_report.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "TIKRO Brio " << tikro::core::kProgramVersion << "\n";
      return 0;
    }
  }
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
