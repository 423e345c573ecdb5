/*
 * Loads the desktop window module lazily and forwards to it. The constructor starts dlopen on a
 * thread when a display is named. The first window() call joins that thread, checks the module's
 * version symbol and factory, and keeps either the window or a reason. waited_ makes that check
 * run once; after it, each method uses window_, or falls back to reason_ or standard error.
 */
#include "desktop_launcher/loaded_window.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "backend/core/version.hpp"

namespace tikro::launcher {
namespace {

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

LoadedWindow::LoadedWindow(std::filesystem::path module) : module_(std::move(module)) {
  if (!display_named()) return;
  // The thread writes handle_ and load_error_, and window() reads them only after join, so no lock
  // is needed.
  loader_ = std::thread([this] {
    handle_ = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* error = ::dlerror();
      // dlerror can return null; the module path is then the error text.
      load_error_ = error != nullptr ? error : module_.string();
    }
  });
}

// The module stays loaded: GTK's threads and handlers may outlive the window.
LoadedWindow::~LoadedWindow() {
  if (loader_.joinable()) loader_.join();
}

DesktopWindow* LoadedWindow::window() {
  // A failed check is remembered: later calls return null at once without loading again.
  if (window_ || waited_) return window_.get();
  waited_ = true;
  // Without a display the constructor started no thread, so there is nothing to join.
  if (!display_named()) {
    reason_ = kNoDisplayReason;
    return nullptr;
  }
  if (loader_.joinable()) loader_.join();
  if (handle_ == nullptr) {
    reason_ = "no se pudo cargar la ventana (" + load_error_ + ")";
    return nullptr;
  }
  // The module uses this executable's own functions: only its own build fits.
  using Version = const char* (*)();
  auto version = reinterpret_cast<Version>(::dlsym(handle_, kWindowModuleVersion));
  // A missing version symbol is treated like a different version.
  if (version == nullptr || std::strcmp(version(), core::kProgramVersion) != 0) {
    reason_ = "no se pudo cargar la ventana (el modulo es de otra version)";
    return nullptr;
  }
  using Factory = DesktopWindow* (*)();
  auto factory = reinterpret_cast<Factory>(::dlsym(handle_, kWindowModuleFactory));
  if (factory == nullptr) {
    reason_ = "no se pudo cargar la ventana (el modulo no la ofrece)";
    return nullptr;
  }
  window_.reset(factory());
  return window_.get();
}

std::optional<std::string> LoadedWindow::unavailable_reason() {
  DesktopWindow* loaded = window();
  return loaded != nullptr ? loaded->unavailable_reason() : reason_;
}

void LoadedWindow::prepare(const WindowOptions& options) {
  if (DesktopWindow* loaded = window()) loaded->prepare(options);
}

void LoadedWindow::run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) {
  DesktopWindow* loaded = window();
  // run has no fallback of its own: with no window it throws the reason window() just set.
  if (loaded == nullptr) throw std::runtime_error(*reason_);
  loaded->run(url, options, api);
}

void LoadedWindow::show_error_box(std::string_view title, std::string_view text) {
  if (DesktopWindow* loaded = window()) {
    loaded->show_error_box(title, text);
    return;
  }
  // Without a loaded window the error box becomes a line on standard error.
  std::cerr << title << ": " << text << std::endl;
}

}  // namespace tikro::launcher
