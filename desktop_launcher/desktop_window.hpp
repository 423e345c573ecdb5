#pragma once
// The window that shows the screen application, behind an interface so the
// launcher runs the same way with a desktop window or without a display.
//
// DesktopWindowApi is the bridge the page calls (as window.tikroDesktop):
// toggle_fullscreen(), change_zoom(direction) and install_zoom_shortcuts().
// It works on a WindowHost, the native window as the bridge sees it; until a
// window is attached the bridge answers false.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_launcher/launcher_log.hpp"
#include "desktop_launcher/window_placement.hpp"

namespace tikro::launcher {

inline constexpr std::string_view kBridgeName = "tikroDesktop";
inline constexpr std::string_view kErrorBoxTitle = "TIKRO Brio";
inline constexpr std::string_view kErrorBoxText =
    "No se pudo iniciar la ventana de TIKRO Brio. Repara la instalacion de TIKRO Brio y verifica Microsoft Edge "
    "WebView2 Runtime. El detalle del error quedo registrado en launcher.log.";

struct WindowOptions {
  std::string title = "TIKRO Brio";
  int width = 1280;
  int height = 820;
  int left = 40;
  int top = 40;
  int min_width = 200;
  int min_height = 100;
  bool resizable = true;
  bool minimized = false;
  // Where the user left the window last time (window_placement.hpp).
  std::optional<WindowPlacement> saved_placement;

  WindowPlacement default_placement() const { return {left, top, width, height, false}; }
  bool operator==(const WindowOptions&) const = default;
};

// The window's fixed values with the placement saved last time.
WindowOptions desktop_window_options();

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void toggle_fullscreen() = 0;
  // Both only on the UI thread.
  virtual double zoom_factor() = 0;
  virtual void set_zoom_factor(double factor) = 0;
  virtual void run_on_ui_thread(std::function<void()> work) = 0;
  virtual void evaluate_script(const std::string& script) = 0;
};

class DesktopWindowApi {
 public:
  // nullptr detaches (the window is gone).
  void attach(WindowHost* host);

  // True once the switch is asked for; false without a window.
  bool toggle_fullscreen();
  // Hands the step to the UI thread (see next_zoom_factor); false for a
  // direction other than -1, 0 or 1, or without a window.
  bool change_zoom(int direction);
  // Injects the keyboard script into the loaded page; called on every load.
  void install_zoom_shortcuts();

 private:
  std::mutex mutex_;
  WindowHost* host_ = nullptr;
};

// Why there is no window when no display is named.
inline constexpr const char* kNoDisplayReason = "no hay pantalla grafica (DISPLAY y WAYLAND_DISPLAY vacias)";

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // Why the window cannot be shown on this machine, or nothing when it can.
  virtual std::optional<std::string> unavailable_reason() { return std::nullopt; }
  // Starts what showing a page needs (the display, the page engine's
  // processes) while the servers start, without showing anything, so that
  // run() shows the first screen sooner. On the thread that later calls
  // run(); never throws: a window that cannot be prepared fails in run() as
  // it would have without this.
  virtual void prepare(const WindowOptions&) {}
  // Shows `url` and returns when the user has closed the window; throws
  // when the window cannot be created or fails while it runs.
  virtual void run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) = 0;
  virtual void show_error_box(std::string_view title, std::string_view text) = 0;
};

// The page's side of the bridge, added before every page's own scripts:
// defines window.{bridge} (once) with toggle_fullscreen(),
// change_zoom(direction) and install_zoom_shortcuts(), each posting the
// call as JSON text {"method": name, "args": [...]} to the script message
// handler named `bridge` and returning the promise of its answer.
std::string bridge_script(std::string_view bridge);

// Answers one call that bridge_script() posted, as JSON text: "true" or
// "false" as the method returns, "null" for install_zoom_shortcuts, and
// "false" for an unknown method, a direction that is not a whole number, or
// an unreadable call.
std::string answer_bridge_call(DesktopWindowApi& api, std::string_view call);

// Whether a page may open `uri` in a window of the program (a receipt the
// screen opens): an empty address or about:blank (a window the page fills
// itself) or an http address on this machine (127.0.0.1, localhost, [::1]).
// Other addresses are not opened.
bool opens_in_program_window(std::string_view uri);

// Opens the window on `url` until the user closes it: 0 then; 1 (after the
// error box) when it cannot be shown or fails.
int open_window(DesktopWindow& window, const std::string& url, const LogSink& log);

}  // namespace tikro::launcher
