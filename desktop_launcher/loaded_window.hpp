#pragma once
// The desktop window, loaded from its own module on demand: the GTK and
// WebKitGTK libraries are large (their loading takes longer than the rest of
// a server's start), and the API server and the screen gateway, which run
// from the same executable, never show a window.
//
// The module "tikro-brio-window.so" lies beside the executable and holds the
// WebKitWindow (webkit_window.hpp), made by its function
// tikro_new_desktop_window(); a module of another program version (as its
// tikro_desktop_window_version() says) is not used. With a display named in
// DISPLAY or WAYLAND_DISPLAY, the constructor starts loading it on a thread
// of its own while the launcher prepares the database; without one it is
// never loaded.
// A module that does not load makes the window unavailable, with the reason.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop_launcher/desktop_window.hpp"

namespace tikro::launcher {

inline constexpr const char* kWindowModuleName = "tikro-brio-window.so";
inline constexpr const char* kWindowModuleFactory = "tikro_new_desktop_window";
inline constexpr const char* kWindowModuleVersion = "tikro_desktop_window_version";

class LoadedWindow final : public DesktopWindow {
 public:
  explicit LoadedWindow(std::filesystem::path module);
  ~LoadedWindow() override;
  LoadedWindow(const LoadedWindow&) = delete;
  LoadedWindow& operator=(const LoadedWindow&) = delete;

  std::optional<std::string> unavailable_reason() override;
  void prepare(const WindowOptions& options) override;
  void run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) override;
  void show_error_box(std::string_view title, std::string_view text) override;

 private:
  // The loaded window, or nothing (with reason_ set).
  DesktopWindow* window();

  std::filesystem::path module_;
  std::thread loader_;
  void* handle_ = nullptr;
  std::string load_error_;
  bool waited_ = false;
  std::unique_ptr<DesktopWindow> window_;
  std::optional<std::string> reason_;
};

}  // namespace tikro::launcher
