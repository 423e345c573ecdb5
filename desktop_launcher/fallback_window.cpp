/*
 * Every call goes through chosen(), which asks the preferred window for an unavailable reason on
 * its first call only. It then stores the pick in chosen_, so prepare, run and show_error_box all
 * reach the same window.
 */
#include "desktop_launcher/fallback_window.hpp"

#include <utility>

namespace tikro::launcher {

FallbackWindow::FallbackWindow(std::unique_ptr<DesktopWindow> preferred, std::unique_ptr<DesktopWindow> fallback,
                               LogSink log)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback)), log_(std::move(log)) {}

DesktopWindow& FallbackWindow::chosen() {
  // The pick is kept, so the reason is asked for and logged once.
  if (chosen_) return *chosen_;
  if (auto reason = preferred_->unavailable_reason()) {
    log_("Sin ventana de escritorio (" + *reason + "); TIKRO Brio sigue sin ventana.");
    chosen_ = fallback_.get();
  } else {
    chosen_ = preferred_.get();
  }
  return *chosen_;
}

void FallbackWindow::prepare(const WindowOptions& options) { chosen().prepare(options); }

void FallbackWindow::run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) {
  chosen().run(url, options, api);
}

void FallbackWindow::show_error_box(std::string_view title, std::string_view text) {
  chosen().show_error_box(title, text);
}

}  // namespace tikro::launcher
