#pragma once
// Where the window opens, and the last place the user left it.
//
// The last placement is kept in local/webview/window.json under the data
// root, written whole (a temporary file renamed over it) when the window
// closes: {"left": x, "top": y, "width": w, "height": h, "maximized": bool},
// the size and place being those of the window when not maximised. The
// window opens:
//   - where it was left, made to fit the screen's work area;
//   - without a saved placement, at its default size and place, or
//     maximised and as large as the work area when the work area is smaller
//     than the default size (a 1024 x 600 counter screen).
#include <filesystem>
#include <optional>

namespace tikro::launcher {

struct WindowPlacement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool operator==(const WindowPlacement&) const = default;
};

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// `fallback` is the default placement (never maximised).
WindowPlacement choose_window_placement(const WindowPlacement& fallback, const ScreenArea& work_area,
                                        const std::optional<WindowPlacement>& saved);

// local/webview/window.json under the data root.
std::filesystem::path window_placement_file();

// The saved placement; nothing when the file is missing or unreadable, or
// holds a size below 100 x 100.
std::optional<WindowPlacement> read_window_placement(const std::filesystem::path& file);

// Writes the file atomically (creating its folder); false when that failed.
bool write_window_placement(const std::filesystem::path& file, const WindowPlacement& placement);

}  // namespace tikro::launcher
