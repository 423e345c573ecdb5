// Where the window opens: the default place, maximised on a small screen, or
// where the user left it, always within the screen's work area; and the
// file that keeps the last placement.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_launcher/desktop_window.hpp"
#include "desktop_launcher/window_placement.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;

// The default placement is 1280 x 820 at (40, 40), so it needs 40 + 1280 = 1320 by 40 + 820 = 860
// of work area; the "just fits" case gives exactly that, and every case below is read against
// these numbers.
TEST(WindowPlacement, TheWindowFitsTheWorkAreaAndIsMaximisedWhereTheDefaultDoesNot) {
  const WindowPlacement fallback = WindowOptions{}.default_placement();
  // Asserted first so that the expected values below, written as plain numbers, stay tied to the
  // real default.
  ASSERT_EQ(fallback, (WindowPlacement{40, 40, 1280, 820, false}));
  struct Case {
    const char* what;
    ScreenArea work_area;
    std::optional<WindowPlacement> saved;
    WindowPlacement expected;
  };
  // With nothing saved and a default that does not fit, the window takes the whole work area with
  // the flag set, panel offset included. A saved placement is kept, but slid inside the area: 300
  // + 900 > 1024, so x becomes 1024 - 900 = 124, and y becomes 600 - 500 = 100. A saved one larger
  // than the area is shrunk to the area and keeps its own flag. A zero-sized area leaves the saved
  // placement untouched.
  const Case cases[] = {
      {"large screen, nothing saved: the default", {0, 0, 1920, 1080}, std::nullopt, {40, 40, 1280, 820, false}},
      {"the default just fits", {0, 0, 1320, 860}, std::nullopt, {40, 40, 1280, 820, false}},
      {"1024 x 600 counter screen: maximised over the work area", {0, 0, 1024, 600}, std::nullopt,
       {0, 0, 1024, 600, true}},
      {"wide but low (a panel takes 32 px)", {0, 32, 1920, 768}, std::nullopt, {0, 32, 1920, 768, true}},
      {"1366 x 768: too low for 820", {0, 0, 1366, 768}, std::nullopt, {0, 0, 1366, 768, true}},
      {"saved and fitting: where it was left", {0, 0, 1920, 1080}, WindowPlacement{300, 200, 1000, 700, false},
       {300, 200, 1000, 700, false}},
      {"saved maximised", {0, 0, 1920, 1080}, WindowPlacement{10, 10, 900, 600, true}, {10, 10, 900, 600, true}},
      {"saved on a larger screen: shrunk and moved inside", {0, 0, 1024, 600},
       WindowPlacement{500, 300, 1280, 820, false}, {0, 0, 1024, 600, false}},
      {"saved partly off the right and bottom edges", {0, 0, 1024, 600}, WindowPlacement{300, 200, 900, 500, false},
       {124, 100, 900, 500, false}},
      {"saved left of a second monitor's work area", {1920, 0, 1024, 768}, WindowPlacement{1800, -50, 800, 600, false},
       {1920, 0, 800, 600, false}},
      {"no monitor known: as saved", {0, 0, 0, 0}, WindowPlacement{5000, 5000, 800, 600, false},
       {5000, 5000, 800, 600, false}},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT_EQ, so the trace is what names the failing one.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_window_placement(fallback, c.work_area, c.saved), c.expected);
  }
}

TEST(WindowPlacement, TheFileKeepsThePlacementAndAnUnreadableOneIsIgnored) {
  testing::TempDir dir("tikro-placement");
  // Nothing here makes the webview folder before the write, so the write must succeed into a
  // folder that does not yet exist.
  const fs::path file = dir / "webview" / "window.json";
  // A missing file reads as no placement rather than as an error.
  EXPECT_FALSE(read_window_placement(file).has_value()) << "missing";
  // A negative left and a set flag make the round trip cover a signed coordinate and the maximised
  // member.
  const WindowPlacement placement{-8, 27, 1003, 577, true};
  ASSERT_TRUE(write_window_placement(file, placement));
  EXPECT_EQ(read_window_placement(file), placement);
  // After writing, the folder must hold only the final file, so any intermediate file the write
  // used has to be gone.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "window.json") << "no temporary file is left";
  }

  struct Case {
    const char* what;
    const char* content;
  };
  // Each content is refused whole. A member of the wrong kind, a fraction, a width too small to
  // use, a missing member or a non-object gives no placement at all, not a partly read one.
  const Case unreadable[] = {
      {"not JSON", "{left: 1"},
      {"a member missing", R"({"left": 1, "top": 2, "width": 800})"},
      {"a size as text", R"({"left": 1, "top": 2, "width": "800", "height": 600})"},
      {"a fraction", R"({"left": 1.5, "top": 2, "width": 800, "height": 600})"},
      {"too small to use", R"({"left": 1, "top": 2, "width": 40, "height": 600})"},
      {"an array", "[1, 2, 800, 600]"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.what);
    // Truncating rewrites the same file for each case, so no earlier content is left behind for
    // the next one.
    std::ofstream(file, std::ios::trunc) << c.content;
    EXPECT_FALSE(read_window_placement(file).has_value());
  }
  std::ofstream(file, std::ios::trunc) << R"({"left": 1, "top": 2, "width": 800, "height": 600, "maximized": "yes"})";
  // Unlike the sizes, a maximised member of the wrong kind does not spoil the file; it is simply
  // read as false.
  EXPECT_EQ(read_window_placement(file), (WindowPlacement{1, 2, 800, 600, false})) << "a strange flag is not maximised";
}

TEST(WindowPlacement, OnlyPagesOfThisMachineOpenInAWindowOfTheProgram) {
  struct Case {
    const char* uri;
    bool opens;
  };
  const Case cases[] = {
      {"", true},
      {"about:blank", true},
      {"http://127.0.0.1:8011/api/sales/7/receipt?autoprint=true", true},
      {"http://localhost:8011/api/sales/7/receipt", true},
      {"http://[::1]:8011/x", true},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1.example.com/receipt", false},
      {"http://127.0.0.1@example.com/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http://localhostile.example/", false},
  };
  // The address is streamed into the failure so a mismatch names it.
  for (const auto& c : cases) EXPECT_EQ(opens_in_program_window(c.uri), c.opens) << c.uri;
}

}  // namespace
}  // namespace tikro::launcher
