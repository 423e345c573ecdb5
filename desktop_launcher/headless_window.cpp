/*
 * Stands in for a window by printing the screen URL and blocking until a stop signal arrives; its
 * error box is one line on standard error.
 */
#include "desktop_launcher/headless_window.hpp"

#include <iostream>

#include "desktop_launcher/stop_signals.hpp"

namespace tikro::launcher {

void HeadlessWindow::run(const std::string& url, const WindowOptions& options, DesktopWindowApi&) {
  std::cout << options.title << " esta listo. Abre la pantalla en un navegador de este equipo: " << url << "\n"
            << "Ctrl+C cierra " << options.title << "." << std::endl;
  wait_for_stop_signal();
}

void HeadlessWindow::show_error_box(std::string_view title, std::string_view text) {
  std::cerr << title << ": " << text << std::endl;
}

}  // namespace tikro::launcher
