/*
 * Turns Ctrl key presses into zoom steps and computes the factor after each step. The kZoomKeys
 * table is read both by zoom_direction_for_key and by the generated page script, so the native
 * check and the page check accept the same keys.
 */
#include "desktop_launcher/zoom_shortcuts.hpp"

#include <cctype>
#include <cmath>
#include <utility>

#include "backend/core/ascii.hpp"

namespace tikro::launcher {
namespace {

// Names are in lower case because both checks lower the pressed key before comparing it. Direction
// 0 means reset.
constexpr std::pair<std::string_view, int> kZoomKeys[] = {
    {"+", 1}, {"=", 1}, {"m", 1}, {"-", -1}, {"n", -1}, {"0", 0},
};

}  // namespace

std::optional<double> next_zoom_factor(double current, int direction) {
  if (direction == 0) return 1.0;
  if (direction != 1 && direction != -1) return std::nullopt;
  // Rounding to hundredths stops repeated 0.1 steps from drifting. For example, 1.1 + 0.1 is
  // 1.2000000000000002 in double arithmetic and becomes 1.2 here.
  double next = std::round((current + direction * 0.1) * 100.0) / 100.0;
  if (next < kZoomMin) return kZoomMin;
  if (next > kZoomMax) return kZoomMax;
  return next;
}

std::optional<int> zoom_direction_for_key(std::string_view key, bool ctrl, bool alt) {
  if (!ctrl || alt) return std::nullopt;
  const std::string lowered = core::ascii_lower(key);
  for (const auto& [name, direction] : kZoomKeys) {
    if (lowered == name) return direction;
  }
  return std::nullopt;
}

std::string zoom_shortcuts_script(std::string_view bridge) {
  std::string keys;
  for (const auto& [name, direction] : kZoomKeys) {
    if (!keys.empty()) keys += ", ";
    // Produces the object literal body "+": 1, "=": 1, "m": 1, "-": -1, "n": -1, "0": 0.
    keys += "\"" + std::string(name) + "\": " + std::to_string(direction);
  }
  // The bridge name is pasted into the script verbatim.
  const std::string api = "window." + std::string(bridge);
  // The listener is registered with capture true, so it runs before the page's own key handlers.
  // stopImmediatePropagation then keeps them from seeing a zoom shortcut.
  return "(function () {\n"
         "  if (window.tikroZoomInstalled) return;\n"
         "  window.tikroZoomInstalled = true;\n"
         "  var directions = {" + keys + "};\n"
         "  window.addEventListener('keydown', function (event) {\n"
         "    if (!event.ctrlKey || event.altKey) return;\n"
         "    var key = String(event.key || '').toLowerCase();\n"
         "    if (!Object.prototype.hasOwnProperty.call(directions, key)) return;\n"
         "    event.preventDefault();\n"
         "    event.stopImmediatePropagation();\n"
         "    if (" + api + " && " + api + ".change_zoom) " + api + ".change_zoom(directions[key]);\n"
         "  }, true);\n"
         "})();\n";
}

}  // namespace tikro::launcher
