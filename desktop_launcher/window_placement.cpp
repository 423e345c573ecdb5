/*
 * Fits the window's placement to the screen and stores it between runs. choose_window_placement
 * takes a saved placement or the default and moves it inside the screen's work area.
 * read_window_placement and write_window_placement turn a placement into a JSON file and back. The
 * reader rejects a file with missing fields or a too-small size, so the chooser only ever sees a
 * complete placement.
 */
#include "desktop_launcher/window_placement.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/core/atomic_file.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/read_file.hpp"

namespace tikro::launcher {
namespace {

// A saved width or height below this makes read_window_placement return nothing, so the window
// falls back to its default placement.
constexpr int kSmallestSide = 100;

// `start` moved so that [start, start + length) lies within [from, from + room).
int fitted(int start, int length, int from, int room) { return std::clamp(start, from, from + std::max(0, room - length)); }

}  // namespace

WindowPlacement choose_window_placement(const WindowPlacement& fallback, const ScreenArea& work_area,
                                        const std::optional<WindowPlacement>& saved) {
  // A work area with no positive size gives nothing to fit against, so the placement is returned
  // as it is.
  if (work_area.width <= 0 || work_area.height <= 0) return saved.value_or(fallback);
  WindowPlacement placement = saved.value_or(fallback);
  // This applies only with no saved placement. Example: a default of 1280 x 800 on a 1024 x 600
  // work area opens maximised and exactly covers the work area.
  if (!saved && (work_area.width < fallback.width || work_area.height < fallback.height)) {
    return {work_area.x, work_area.y, work_area.width, work_area.height, true};
  }
  // Shrinking comes before moving, because fitted needs the final length to keep the window inside
  // the area. The saved maximized flag passes through unchanged.
  placement.width = std::min(placement.width, work_area.width);
  placement.height = std::min(placement.height, work_area.height);
  placement.left = fitted(placement.left, placement.width, work_area.x, work_area.width);
  placement.top = fitted(placement.top, placement.height, work_area.y, work_area.height);
  return placement;
}

std::filesystem::path window_placement_file() { return core::data_path({"local", "webview", "window.json"}); }

std::optional<WindowPlacement> read_window_placement(const std::filesystem::path& file) {
  const auto text = core::read_file(file);
  if (!text) return std::nullopt;
  // Parsing without exceptions turns malformed text into a discarded value. That value is not an
  // object, so the next check returns nothing.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  for (const char* member : {"left", "top", "width", "height"}) {
    if (!json.contains(member) || !json[member].is_number_integer()) return std::nullopt;
  }
  // A missing or non-boolean "maximized" counts as false rather than rejecting the file.
  WindowPlacement placement{json["left"].get<int>(), json["top"].get<int>(), json["width"].get<int>(),
                            json["height"].get<int>(),
                            json.contains("maximized") && json["maximized"].is_boolean() && json["maximized"].get<bool>()};
  if (placement.width < kSmallestSide || placement.height < kSmallestSide) return std::nullopt;
  return placement;
}

bool write_window_placement(const std::filesystem::path& file, const WindowPlacement& placement) {
  const nlohmann::json json = {{"left", placement.left},   {"top", placement.top},
                               {"width", placement.width}, {"height", placement.height},
                               {"maximized", placement.maximized}};
  // Failures from creating the folder or writing the file become false instead of escaping to the
  // caller.
  try {
    std::filesystem::create_directories(file.parent_path());
    core::write_file_atomically(file, json.dump(2) + "\n");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tikro::launcher
