#pragma once
// The window of the launcher: the desktop window when this machine can show
// one, else the headless window. The choice is made once, when the window is
// first needed; a machine without a usable display is logged as
//   "Sin ventana de escritorio ({reason}); TIKRO Brio sigue sin ventana."
// and served by the headless window. A desktop window that fails once
// chosen is not replaced: open_window shows its error box.
#include <memory>

#include "desktop_launcher/desktop_window.hpp"
#include "desktop_launcher/launcher_log.hpp"

namespace tikro::launcher {

class FallbackWindow final : public DesktopWindow {
 public:
  FallbackWindow(std::unique_ptr<DesktopWindow> preferred, std::unique_ptr<DesktopWindow> fallback, LogSink log);

  // The fallback is always there.
  std::optional<std::string> unavailable_reason() override { return std::nullopt; }
  void prepare(const WindowOptions& options) override;
  void run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) override;
  void show_error_box(std::string_view title, std::string_view text) override;

 private:
  DesktopWindow& chosen();

  std::unique_ptr<DesktopWindow> preferred_;
  std::unique_ptr<DesktopWindow> fallback_;
  LogSink log_;
  DesktopWindow* chosen_ = nullptr;
};

}  // namespace tikro::launcher
