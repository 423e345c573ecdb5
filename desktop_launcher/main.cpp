// TIKRO-Brio: one executable with three roles (launcher, API server, screen
// gateway), chosen by the command line.
#include <cstring>
#include <iostream>

#include "backend/core/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "TIKRO Brio " << tikro::core::kProgramVersion << "\n";
      return 0;
    }
  }
  std::cerr << "TIKRO Brio " << tikro::core::kProgramVersion << ": no role implemented yet\n";
  return 1;
}
