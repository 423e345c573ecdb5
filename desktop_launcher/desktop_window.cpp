/*
 * Connects the page to the native window and runs that window for the launcher. The script from
 * bridge_script posts JSON calls, and answer_bridge_call parses them and dispatches them to
 * DesktopWindowApi. DesktopWindowApi forwards each call to the attached WindowHost under its
 * mutex. open_window hands the api to DesktopWindow::run and detaches it when run returns or
 * throws, so calls that arrive later find no host and answer false.
 */
#include "desktop_launcher/desktop_window.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "desktop_launcher/zoom_shortcuts.hpp"

namespace tikro::launcher {

void DesktopWindowApi::attach(WindowHost* host) {
  std::lock_guard lock(mutex_);
  host_ = host;
}

bool DesktopWindowApi::toggle_fullscreen() {
  // The lock keeps a detach from clearing host_ between the check and the call.
  std::lock_guard lock(mutex_);
  if (!host_) return false;
  host_->toggle_fullscreen();
  return true;
}

bool DesktopWindowApi::change_zoom(int direction) {
  // The range is checked before taking the lock; e.g. 2 returns false without touching the window.
  if (direction < -1 || direction > 1) return false;
  std::lock_guard lock(mutex_);
  if (!host_) return false;
  // The task runs later on the UI thread, after this lock is released; zoom_factor and
  // set_zoom_factor are called only there, as WindowHost requires.
  WindowHost* host = host_;
  host->run_on_ui_thread([host, direction] {
    // When next_zoom_factor gives no value the zoom stays as it is, yet change_zoom has already
    // returned true.
    if (auto next = next_zoom_factor(host->zoom_factor(), direction)) host->set_zoom_factor(*next);
  });
  return true;
}

void DesktopWindowApi::install_zoom_shortcuts() {
  std::lock_guard lock(mutex_);
  // Without a window nothing is injected and no error is reported.
  if (host_) host_->evaluate_script(zoom_shortcuts_script(kBridgeName));
}

std::string bridge_script(std::string_view bridge) {
  const std::string name(bridge);
  // The early return keeps a second injection from redefining the object; without the message
  // handler nothing is defined, so the page can test for window.{bridge}.
  return "(function () {\n"
         "  if (window." + name + ") return;\n"
         "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  var handler = handlers && handlers." + name + ";\n"
         "  if (!handler) return;\n"
         "  function call(method, args) {\n"
         "    return handler.postMessage(JSON.stringify({method: method, args: args}));\n"
         "  }\n"
         "  window." + name + " = Object.freeze({\n"
         "    toggle_fullscreen: function () { return call('toggle_fullscreen', []); },\n"
         "    change_zoom: function (direction) { return call('change_zoom', [direction]); },\n"
         "    install_zoom_shortcuts: function () { return call('install_zoom_shortcuts', []); }\n"
         "  });\n"
         "})();\n";
}

std::string answer_bridge_call(DesktopWindowApi& api, std::string_view call) {
  // Bad JSON gives a discarded value instead of an exception; it fails is_object and the call
  // answers "false".
  const nlohmann::json message = nlohmann::json::parse(call, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) return "false";
  const std::string method = message["method"].get<std::string>();
  // Missing or non-array args count as no arguments.
  const nlohmann::json args = message.contains("args") && message["args"].is_array() ? message["args"]
                                                                                      : nlohmann::json::array();
  if (method == "toggle_fullscreen") return api.toggle_fullscreen() ? "true" : "false";
  if (method == "install_zoom_shortcuts") {
    api.install_zoom_shortcuts();
    return "null";
  }
  if (method == "change_zoom") {
    // JSON.stringify writes a whole number without a fraction, so 1.0 from
    // the page arrives as an integer and 0.5 does not.
    if (args.empty() || !args[0].is_number_integer()) return "false";
    // Read as long long before narrowing, so a large number such as 5000000000 is rejected by the
    // range check rather than wrapped into range.
    const long long direction = args[0].get<long long>();
    if (direction < -1 || direction > 1) return "false";
    return api.change_zoom(static_cast<int>(direction)) ? "true" : "false";
  }
  return "false";
}

bool opens_in_program_window(std::string_view uri) {
  // These are windows the page fills itself.
  if (uri.empty() || uri == "about:blank") return true;
  for (std::string_view origin : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (uri.substr(0, origin.size()) != origin) continue;
    const std::string_view rest = uri.substr(origin.size());
    if (rest.empty() || rest[0] == ':' || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return true;
  }
  return false;
}

WindowOptions desktop_window_options() {
  WindowOptions options;
  options.saved_placement = read_window_placement(window_placement_file());
  return options;
}

int open_window(DesktopWindow& window, const std::string& url, const LogSink& log) {
  // When the window cannot be shown, run is never called: the reason is logged, the error box
  // shown, and 1 returned.
  if (auto reason = window.unavailable_reason()) {
    log("No se pudo cargar el componente de ventana: " + *reason);
    window.show_error_box(kErrorBoxTitle, kErrorBoxText);
    return 1;
  }
  log("Abriendo ventana TIKRO url=" + url);
  DesktopWindowApi api;
  try {
    window.run(url, desktop_window_options(), api);
  } catch (const std::exception& error) {
    // Detached before logging so the bridge stops using a window that has failed.
    api.attach(nullptr);
    log(std::string("Error de la ventana TIKRO: ") + error.what());
    window.show_error_box(kErrorBoxTitle, kErrorBoxText);
    return 1;
  }
  api.attach(nullptr);
  log("Ventana TIKRO cerrada por el usuario.");
  return 0;
}

}  // namespace tikro::launcher
