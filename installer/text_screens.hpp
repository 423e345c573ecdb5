#pragma once
// The no-screen path, when no display can be opened: the installation runs
// with the default options, and the success and failure messages go to the
// terminal.
#include <iostream>

#include "installer/install_screens.hpp"

namespace tikro::installer {

class TextScreens final : public InstallScreens {
 public:
  std::optional<InstallOptions> ask_options(const std::string&, const std::string&,
                                            const InstallOptions& defaults) override {
    return defaults;
  }
  void progress(int percent, const std::string& stage) override {
    std::cout << percent << "% " << stage << std::endl;
  }
  void close_progress() override {}
  void success(const std::string&) override {
    std::cout << "TIKRO Brio se instalo correctamente.\n\n"
                 "Por favor reinicie su dispositivo para un correcto funcionamiento."
              << std::endl;
  }
  void failure(const std::string& message) override { std::cerr << message << std::endl; }
};

}  // namespace tikro::installer
