#pragma once
// The desktop window of a Linux desktop: a GTK 3 window holding a WebKitGTK
// view. The GTK and WebKit headers stay in webkit_window.cpp.
//
// The page reaches DesktopWindowApi as window.tikroDesktop (bridge_script(),
// added before each page's own scripts, talks to a script message handler
// whose answers resolve the promises the methods return); after every page
// load the keyboard script is injected through install_zoom_shortcuts(). The
// pages' storage (cookies, local storage, cache) lives in local/webview under
// the data root. A stop signal (SIGINT, SIGTERM, SIGHUP; blocked beforehand
// with block_stop_signals) closes the window as the user would.
//
// GTK runs on the thread that calls unavailable_reason(), run() and
// show_error_box(), which must be the main thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_launcher/desktop_window.hpp"

namespace tikro::launcher {

class NativeWindow;

class WebKitWindow final : public DesktopWindow {
 public:
  WebKitWindow();
  ~WebKitWindow() override;
  WebKitWindow(const WebKitWindow&) = delete;
  WebKitWindow& operator=(const WebKitWindow&) = delete;

  // Why no window can be shown: neither DISPLAY nor WAYLAND_DISPLAY is set,
  // or the display does not open. The first call initialises GTK.
  std::optional<std::string> unavailable_reason() override;
  // Builds the window without showing it and starts its page engine on an
  // empty page; run() with the same options shows that window.
  void prepare(const WindowOptions& options) override;
  // Throws when the window cannot be created or its page engine ends
  // unexpectedly.
  void run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) override;
  // A modal GTK message box with the error icon and an OK button; on
  // standard error when GTK cannot show one.
  void show_error_box(std::string_view title, std::string_view text) override;

 private:
  bool probed_ = false;
  std::optional<std::string> reason_;
  std::unique_ptr<NativeWindow> prepared_;
  WindowOptions prepared_options_;
};

}  // namespace tikro::launcher
