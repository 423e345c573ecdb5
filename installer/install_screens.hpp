#pragma once
// What the installation asks of its screens. The quiet installation uses
// NoScreens; the program's own screens are GTK windows (gtk_screens.hpp),
// with the no-screen path when no display can be opened.
#include <optional>
#include <string>

namespace tikro::installer {

struct InstallOptions {
  bool desktop_shortcut = true;
  bool taskbar_pin = false;
  bool trust_publisher = true;
};

class InstallScreens {
 public:
  virtual ~InstallScreens() = default;
  // The chosen options, or nothing when the person closed the window.
  virtual std::optional<InstallOptions> ask_options(const std::string& version, const std::string& folder,
                                                    const InstallOptions& defaults) = 0;
  virtual void progress(int percent, const std::string& stage) = 0;
  virtual void close_progress() = 0;
  virtual void success(const std::string& version) = 0;
  virtual void failure(const std::string& message) = 0;
};

class NoScreens final : public InstallScreens {
 public:
  std::optional<InstallOptions> ask_options(const std::string&, const std::string&,
                                            const InstallOptions& defaults) override {
    return defaults;
  }
  void progress(int, const std::string&) override {}
  void close_progress() override {}
  void success(const std::string&) override {}
  void failure(const std::string&) override {}
};

}  // namespace tikro::installer
