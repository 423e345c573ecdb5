#include "desktop_launcher/desktop_window.hpp"

#include <exception>

#include "desktop_launcher/zoom_shortcuts.hpp"

namespace tikro::launcher {

void DesktopWindowApi::attach(WindowHost* host) {
  std::lock_guard lock(mutex_);
  host_ = host;
}

bool DesktopWindowApi::toggle_fullscreen() {
  std::lock_guard lock(mutex_);
  if (!host_) return false;
  host_->toggle_fullscreen();
  return true;
}

bool DesktopWindowApi::change_zoom(int direction) {
  if (direction < -1 || direction > 1) return false;
  std::lock_guard lock(mutex_);
  if (!host_) return false;
  WindowHost* host = host_;
  host->run_on_ui_thread([host, direction] {
    if (auto next = next_zoom_factor(host->zoom_factor(), direction)) host->set_zoom_factor(*next);
  });
  return true;
}

void DesktopWindowApi::install_zoom_shortcuts() {
  std::lock_guard lock(mutex_);
  if (host_) host_->evaluate_script(zoom_shortcuts_script(kBridgeName));
}

int open_window(DesktopWindow& window, const std::string& url, const LogSink& log) {
  if (auto reason = window.unavailable_reason()) {
    log("No se pudo cargar el componente de ventana: " + *reason);
    window.show_error_box(kErrorBoxTitle, kErrorBoxText);
    return 1;
  }
  log("Abriendo ventana TIKRO url=" + url);
  DesktopWindowApi api;
  try {
    window.run(url, WindowOptions{}, api);
  } catch (const std::exception& error) {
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
