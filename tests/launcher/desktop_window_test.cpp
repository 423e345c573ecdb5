// Opening the window: its log lines, its result and the error box.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_launcher/desktop_window.hpp"
#include "desktop_launcher/fallback_window.hpp"

namespace tikro::launcher {
namespace {

class ScriptedWindow : public DesktopWindow {
 public:
  // A present reason marks the window as unavailable; nullopt (the default) means it can be shown.
  std::optional<std::string> unavailable_reason() override { return missing; }
  void prepare(const WindowOptions&) override { ++prepared; }
  void run(const std::string& url, const WindowOptions& options, DesktopWindowApi&) override {
    shown_url = url;
    shown_options = options;
    // The URL and options are recorded before the throw, so a failing run still shows what
    // open_window passed in.
    if (fails) throw std::runtime_error("the engine crashed");
  }
  void show_error_box(std::string_view title, std::string_view text) override {
    // Title and text are joined with "|" so a single string comparison checks both at once.
    boxes.push_back(std::string(title) + "|" + std::string(text));
  }

  std::optional<std::string> missing;
  int prepared = 0;
  bool fails = false;
  std::string shown_url;
  WindowOptions shown_options;
  std::vector<std::string> boxes;
};

TEST(DesktopWindow, OpeningLogsAndAnswersByOutcome) {
  // Each case sets the two scripted behaviours and gives the result and exact log lines
  // open_window must produce for them.
  struct Case {
    const char* what;
    std::optional<std::string> missing;
    bool fails;
    int result;
    std::vector<std::string> log;
  };
  const std::string url = "http://127.0.0.1:5173";
  const Case cases[] = {
      {"closed by the user", std::nullopt, false, 0,
       {"Abriendo ventana TIKRO url=" + url, "Ventana TIKRO cerrada por el usuario."}},
      {"fails while running", std::nullopt, true, 1,
       {"Abriendo ventana TIKRO url=" + url, "Error de la ventana TIKRO: the engine crashed"}},
      {"component missing", "no display", false, 1, {"No se pudo cargar el componente de ventana: no display"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedWindow window;
    window.missing = c.missing;
    window.fails = c.fails;
    std::vector<std::string> log;
    // Every log line passed to the callback is collected in order, so the whole sequence is
    // compared and no extra line can pass unnoticed.
    EXPECT_EQ(open_window(window, url, [&](std::string_view line) { log.emplace_back(line); }), c.result);
    EXPECT_EQ(log, c.log);
    // Only a run that reached the user's close is checked for what was shown; options were passed
    // as nothing here, so the title and 1280 x 820 size come from open_window itself.
    if (c.result == 0) {
      EXPECT_TRUE(window.boxes.empty());
      EXPECT_EQ(window.shown_url, url);
      EXPECT_EQ(window.shown_options.title, "TIKRO Brio");
      EXPECT_EQ(window.shown_options.width, 1280);
      EXPECT_EQ(window.shown_options.height, 820);
    } else {
      // Both failure cases, an exception in run and a missing component, show the same error box
      // exactly once.
      EXPECT_EQ(window.boxes, (std::vector<std::string>{std::string(kErrorBoxTitle) + "|" + std::string(kErrorBoxText)}));
    }
  }
}

TEST(DesktopWindow, TheWindowThatCanShowIsPreparedAndRunAndAMissingOneIsLoggedOnce) {
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display ? "desktop window" : "no display");
    auto preferred = std::make_unique<ScriptedWindow>();
    auto fallback = std::make_unique<ScriptedWindow>();
    if (!display) preferred->missing = "no hay pantalla";
    // References are taken before the unique_ptrs are moved into FallbackWindow, which then owns
    // both, so the test can still read their counters.
    ScriptedWindow& desktop = *preferred;
    ScriptedWindow& headless = *fallback;
    std::vector<std::string> log;
    FallbackWindow window(std::move(preferred), std::move(fallback),
                          [&](std::string_view line) { log.emplace_back(line); });
    // prepare is called once on the FallbackWindow; the checks below expect it to reach only the
    // window that is then shown.
    window.prepare(WindowOptions{});
    // open_window gets its own no-op logger, so `log` holds only the lines FallbackWindow writes
    // itself.
    EXPECT_EQ(open_window(window, "http://127.0.0.1:5173", [](std::string_view) {}), 0);
    ScriptedWindow& shown = display ? desktop : headless;
    ScriptedWindow& unused = display ? headless : desktop;
    EXPECT_EQ(shown.prepared, 1);
    EXPECT_EQ(shown.shown_url, "http://127.0.0.1:5173");
    EXPECT_EQ(unused.prepared, 0);
    EXPECT_TRUE(unused.shown_url.empty());
    // With a display nothing is logged; without one, the preferred window's reason is quoted in a
    // single line.
    const std::vector<std::string> expected =
        display ? std::vector<std::string>{}
                : std::vector<std::string>{"Sin ventana de escritorio (no hay pantalla); TIKRO Brio sigue sin ventana."};
    EXPECT_EQ(log, expected);
  }
}

}  // namespace
}  // namespace tikro::launcher
