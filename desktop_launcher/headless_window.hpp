#pragma once
// The window of a machine without a display: it tells the user on standard
// output where the screen can be opened in a browser and counts SIGINT,
// SIGTERM or SIGHUP (its terminal closed) as the user closing the window. Stop signals must be blocked
// (block_stop_signals) before it runs.
#include "desktop_launcher/desktop_window.hpp"

namespace tikro::launcher {

class HeadlessWindow final : public DesktopWindow {
 public:
  void run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) override;
  void show_error_box(std::string_view title, std::string_view text) override;
};

}  // namespace tikro::launcher
