// The window bridge's zoom and full-screen calls and the keyboard mapping of
// the zoom shortcuts, on a recorded window.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_launcher/desktop_window.hpp"
#include "desktop_launcher/zoom_shortcuts.hpp"

namespace tikro::launcher {
namespace {

// A window whose UI thread runs the work at once and which records scripts.
class RecordedWindow : public WindowHost {
 public:
  // Each override only records or flips state, so the bridge's effect on the window can be read
  // straight from the public fields after a call.
  void toggle_fullscreen() override { fullscreen = !fullscreen; }
  double zoom_factor() override { return zoom; }
  void set_zoom_factor(double factor) override { zoom = factor; }
  // Counting before running the work lets a test tell that a call went through the UI thread
  // rather than straight to the zoom setter.
  void run_on_ui_thread(std::function<void()> work) override {
    ++ui_tasks;
    work();
  }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }

  bool fullscreen = false;
  double zoom = 1.0;
  int ui_tasks = 0;
  std::vector<std::string> scripts;
};

// Presses a key `times` times the way the page's script does.
void press(DesktopWindowApi& api, const std::string& key, bool ctrl, bool alt, int times = 1) {
  for (int i = 0; i < times; ++i) {
    // Keys that map to no direction are dropped here, before the bridge, so only real shortcuts
    // reach change_zoom.
    if (auto direction = zoom_direction_for_key(key, ctrl, alt)) api.change_zoom(*direction);
  }
}

TEST(ZoomShortcuts, KeyPressesMoveTheZoomWithinItsBounds) {
  struct Case {
    const char* what;
    double start;
    std::string key;
    bool ctrl, alt;
    int times;
    double expected;
  };
  // Each press moves the zoom by 0.1, direction 0 resets it to 1.0, and the result stays between
  // 0.5 and 2.0. From 1.2, eight presses reach 2.0 and the ninth is held there; from 0.8, three
  // reach 0.5 and three more change nothing. 1.234 + 0.1 = 1.334 is rounded to 1.33. Capital M
  // maps like m, and Alt together with Ctrl cancels the shortcut.
  const Case cases[] = {
      {"Ctrl+0 resets", 1.7, "0", true, false, 1, 1.0},
      {"nine Ctrl++ from 1.2 stop at 2.0", 1.2, "+", true, false, 9, 2.0},
      {"Ctrl+Alt++ does nothing", 1.2, "+", true, true, 1, 1.2},
      {"plus without Ctrl does nothing", 1.2, "+", false, false, 1, 1.2},
      {"Ctrl+= zooms in", 1.0, "=", true, false, 1, 1.1},
      {"Ctrl+M in capitals zooms in", 1.0, "M", true, false, 2, 1.2},
      {"Ctrl+- zooms out", 1.0, "-", true, false, 3, 0.7},
      {"Ctrl+N stops at 0.5", 0.8, "n", true, false, 6, 0.5},
      {"steps are rounded to two decimals", 1.234, "+", true, false, 1, 1.33},
      {"other keys do nothing", 1.3, "p", true, false, 1, 1.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh window and bridge for each case, so the zoom of one case never carries into the
    // next.
    RecordedWindow window;
    window.zoom = c.start;
    DesktopWindowApi api;
    api.attach(&window);
    press(api, c.key, c.ctrl, c.alt, c.times);
    EXPECT_DOUBLE_EQ(window.zoom, c.expected);
  }
}

TEST(ZoomShortcuts, ChangeZoomRefusesOtherDirectionsAndAbsentWindows) {
  RecordedWindow window;
  window.zoom = 1.4;
  DesktopWindowApi api;
  EXPECT_FALSE(api.change_zoom(1)) << "no window attached yet";
  EXPECT_FALSE(api.toggle_fullscreen());
  api.attach(&window);
  // Directions outside -1, 0 and 1 are refused before any UI work is scheduled, which the task
  // count and the unchanged zoom then confirm.
  for (int direction : {2, -2, 10}) EXPECT_FALSE(api.change_zoom(direction)) << direction;
  EXPECT_EQ(window.ui_tasks, 0);
  EXPECT_DOUBLE_EQ(window.zoom, 1.4);

  EXPECT_TRUE(api.change_zoom(-1));
  EXPECT_EQ(window.ui_tasks, 1) << "the step runs on the window's UI thread";
  // 1.4 - 0.1 = 1.3, reached through exactly one UI task.
  EXPECT_DOUBLE_EQ(window.zoom, 1.3);
  EXPECT_TRUE(api.toggle_fullscreen());
  EXPECT_TRUE(window.fullscreen);
  // Attaching null detaches the window, after which even a reset is refused.
  api.attach(nullptr);
  EXPECT_FALSE(api.change_zoom(0));
}

TEST(ZoomShortcuts, InstalledScriptCarriesTheSameKeysAndGuardsAgainstASecondListener) {
  RecordedWindow window;
  DesktopWindowApi api;
  api.attach(&window);
  // The shortcuts arrive as one evaluated script, hence exactly one recorded script.
  api.install_zoom_shortcuts();
  ASSERT_EQ(window.scripts.size(), 1u);
  const std::string& script = window.scripts[0];
  // The script checks this flag so that evaluating it again adds no second key listener.
  EXPECT_NE(script.find("window.tikroZoomInstalled"), std::string::npos);
  EXPECT_NE(script.find("window.tikroDesktop.change_zoom("), std::string::npos);
  EXPECT_NE(script.find(", true)"), std::string::npos) << "listens in the capture phase";
  // These entries must match the mapping of zoom_direction_for_key, so that keys handled in the
  // page and keys handled natively agree.
  for (const char* entry : {"\"+\": 1", "\"=\": 1", "\"m\": 1", "\"-\": -1", "\"n\": -1", "\"0\": 0"}) {
    EXPECT_NE(script.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace tikro::launcher
