#pragma once
// Zoom of the desktop window and the keyboard shortcuts that drive it.
//
// Ctrl with "0" resets the zoom, Ctrl with "-" or "n" zooms out, Ctrl with
// "+", "=" or "m" zooms in; with Alt held nothing happens and Shift is not
// looked at. The page gets the same mapping as a script that calls the
// bridge's change_zoom.
#include <optional>
#include <string>
#include <string_view>

namespace tikro::launcher {

inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 2.0;

// The factor after one step: 1.0 for direction 0, otherwise current +
// direction × 0.1 rounded to 2 decimals and kept between 0.5 and 2.0;
// nothing for a direction other than -1, 0 or 1.
std::optional<double> next_zoom_factor(double current, int direction);

// The zoom direction of a key press (key name in any case), or nothing when
// the press is not a zoom shortcut.
std::optional<int> zoom_direction_for_key(std::string_view key, bool ctrl, bool alt);

// The script injected into every page: a capture-phase key-down listener,
// installed once per page (flag window.tikroZoomInstalled), that cancels a
// zoom shortcut and calls window.{bridge}.change_zoom(direction).
std::string zoom_shortcuts_script(std::string_view bridge);

}  // namespace tikro::launcher
