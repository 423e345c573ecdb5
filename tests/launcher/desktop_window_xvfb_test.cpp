// The desktop window on a real X display: a private Xvfb server, the
// launcher's WebKitGTK window on the screen gateway's page, the page calling
// the bridge, keys pressed through the XTEST extension, a screenshot under
// the build folder, and the window closed the way a window manager closes it.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "backend/core/read_file.hpp"
#include "tests/launcher/launcher_process.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/process_state.hpp"

// Xlib last: its macros (None, Bool, Success, Status) clash with names in the
// headers above, and are not needed beyond it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Success
#undef Status

namespace tikro::launcher {
namespace {

using namespace testing_launcher;

constexpr int kPageColour = 0x1d6f42;  // the test page's background

// An Xvfb server on a display number it picks itself, stopped at the end.
class XvfbServer {
 public:
  explicit XvfbServer(const fs::path& folder) {
    const fs::path number_file = folder / "xvfb-display";
    core::ProcessOptions options;
    options.out = core::ProcessOptions::file(number_file);
    options.err = core::ProcessOptions::file(folder / "xvfb.log");
    process_ = core::hidden_popen(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-noreset"}, options);
    eventually(
        [&] {
          const std::string text = core::read_file(number_file).value_or("");
          if (text.find('\n') == std::string::npos) return false;
          display_ = ":" + text.substr(0, text.find('\n'));
          return true;
        },
        20s);
  }
  ~XvfbServer() {
    process_.terminate();
    process_.wait(5s);
  }
  // Empty when the server did not come up.
  const std::string& display() const { return display_; }

 private:
  core::ChildProcess process_;
  std::string display_;
};

// A client connection to the display, for what a user and a window manager do.
class XClient {
 public:
  explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // Windows of the program come and go while the test looks at them (a
    // window listed by XQueryTree may be gone by the next request): such a
    // request fails and is skipped, instead of Xlib's default handler
    // ending the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }

  // The mapped top-level window titled `title`, or 0.
  Window find_window(const std::string& title) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (window_title(children[i]) == title) found = children[i];
      }
      if (children) XFree(children);
    }
    return found;
  }

  XWindowAttributes attributes(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return attributes;
  }

  // Gives `window` the keyboard and presses `key` with the modifiers held.
  void press(Window window, KeySym key, std::vector<KeySym> modifiers) {
    XWindowAttributes at = attributes(window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(display_, -1, at.x + at.width / 2, at.y + at.height / 2, CurrentTime);
    for (KeySym modifier : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
    }
    XSync(display_, False);
  }

  // What a window manager sends when the user clicks the close button.
  void ask_to_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // The window's pixels as 0xRRGGBB, row by row; empty when unreadable.
  std::vector<std::uint32_t> pixels(Window window, int& width, int& height) {
    XWindowAttributes at = attributes(window);
    width = at.width;
    height = at.height;
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    }
    XDestroyImage(image);
    return out;
  }

 private:
  std::string window_title(Window window) {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == 0 &&
        data) {
      title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return title;
  }

  Display* display_;
};

bool write_png(const fs::path& file, const std::vector<std::uint32_t>& pixels, int width, int height) {
  fs::create_directories(file.parent_path());
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      row[x * 3] = static_cast<png_byte>(p >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The screen page of this test: it calls the bridge once loaded and reports
// the answers, then reports its layout width whenever the zoom changes it.
std::string reporting_page(int reporter_port) {
  std::ostringstream page;
  page << R"html(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>TIKRO Brio</title>
<style>html, body { margin: 0; height: 100%; background: #1d6f42; color: #ffffff; font: 40px sans-serif; }
main { padding: 40px; }</style></head>
<body><main><h1>TIKRO Brio</h1><p>Ventana de escritorio en prueba.</p><p id="zoom"></p></main>
<script>
function report(query) {
  fetch('http://127.0.0.1:)html"
       << reporter_port << R"html(/report?' + query, {mode: 'no-cors'});
}
var width = window.innerWidth;
setInterval(function () {
  if (window.innerWidth === width) return;
  width = window.innerWidth;
  document.getElementById('zoom').textContent = 'Ancho visible: ' + width + ' px';
  report('width=' + width);
}, 50);
window.addEventListener('load', async function () {
  var bridge = window.tikroDesktop;
  if (!bridge) { report('bridge=missing'); return; }
  var before = window.innerWidth;
  var wrong = await bridge.change_zoom(2);
  var fraction = await bridge.change_zoom(0.5);
  var text = await bridge.change_zoom('1');
  var zoom_in = await bridge.change_zoom(1);
  report('bridge=present&before=' + before + '&zoom_in=' + zoom_in + '&wrong=' + wrong +
         '&fraction=' + fraction + '&text=' + text);
});
</script></body></html>
)html";
  return page.str();
}

std::map<std::string, std::string> query_of(const testing::RecordedRequest& request) {
  return {request.query.begin(), request.query.end()};
}

class DesktopWindowOnXvfb : public LauncherRun {
 protected:
  // The reported widths so far, in order.
  std::vector<int> widths() {
    std::vector<int> out;
    for (const auto& request : reporter.requests_to("/report")) {
      auto query = query_of(request);
      if (query.count("width")) out.push_back(std::stoi(query["width"]));
    }
    return out;
  }
  bool width_reported(int expected, std::size_t after) {
    return eventually([&] {
      auto all = widths();
      for (std::size_t i = after; i < all.size(); ++i) {
        if (std::abs(all[i] - expected) <= 1) return true;
      }
      return false;
    }, 20s);
  }

  testing::FakePeer reporter;
};

TEST_F(DesktopWindowOnXvfb, ShowsTheScreenAnswersTheBridgeAndClosingEndsTheLauncher) {
  XvfbServer xvfb(iso.root());
  ASSERT_FALSE(xvfb.display().empty()) << core::read_file(iso.root() / "xvfb.log").value_or("");
  iso.env().set("DISPLAY", xvfb.display());
  reporter.answer("/report", testing::PeerAnswer(200, "ok"));
  use_screen_page(reporting_page(reporter.port()));

  core::ChildProcess& launcher = start_launcher();
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output();
  const std::vector<pid_t> children = started_children("activation");
  ASSERT_EQ(children.size(), 2u) << launcher_log();

  XClient x(xvfb.display());
  ASSERT_TRUE(x.connected());
  Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("TIKRO Brio")) != 0; }, 30s)) << output();
  const XWindowAttributes at = x.attributes(window);
  EXPECT_EQ(at.width, 1280);
  EXPECT_EQ(at.height, 820);

  // The page found the bridge; the steps it asked for were answered as the
  // bridge promises, and one step in took the zoom from 1.0 to 1.1.
  ASSERT_TRUE(eventually([&] { return !reporter.requests_to("/report").empty(); }, 30s)) << output();
  std::map<std::string, std::string> calls;
  ASSERT_TRUE(eventually([&] {
    for (const auto& request : reporter.requests_to("/report")) {
      if (query_of(request).count("bridge")) calls = query_of(request);
    }
    return !calls.empty();
  }, 30s));
  ASSERT_EQ(calls["bridge"], "present");
  EXPECT_EQ(calls["zoom_in"], "true");
  EXPECT_EQ(calls["wrong"], "false");
  EXPECT_EQ(calls["fraction"], "false");
  EXPECT_EQ(calls["text"], "false");
  const int full = std::stoi(calls["before"]);
  EXPECT_NEAR(full, 1280, 20) << "the page is as wide as the window at zoom 1.0";
  const int zoomed = static_cast<int>(std::lround(full / 1.1));
  ASSERT_TRUE(width_reported(zoomed, 0)) << "widths: " << ::testing::PrintToString(widths());

  // The picture a person looks at: the page, painted, at zoom 1.1.
  std::this_thread::sleep_for(300ms);
  int width = 0, height = 0;
  const auto shot = x.pixels(window, width, height);
  ASSERT_FALSE(shot.empty());
  const fs::path picture = fs::path(::tikro::testing::brio_exe()).parent_path() / "screenshots" / "desktop-window.png";
  EXPECT_TRUE(write_png(picture, shot, width, height)) << picture;
  const auto painted = std::count(shot.begin(), shot.end(), static_cast<std::uint32_t>(kPageColour));
  EXPECT_GT(painted, static_cast<long>(shot.size() / 2)) << "the page's background fills the window: " << picture;

  // The keyboard script: Ctrl+0 resets, Ctrl+Alt+= does nothing, Ctrl+= steps in.
  std::size_t seen = widths().size();
  x.press(window, XK_0, {XK_Control_L});
  ASSERT_TRUE(width_reported(full, seen)) << ::testing::PrintToString(widths());
  seen = widths().size();
  x.press(window, XK_equal, {XK_Control_L, XK_Alt_L});
  x.press(window, XK_equal, {XK_Control_L});
  ASSERT_TRUE(width_reported(zoomed, seen)) << ::testing::PrintToString(widths());
  EXPECT_EQ(widths().size(), seen + 1) << "only the step without Alt changed the zoom";

  x.ask_to_close(window);
  EXPECT_EQ(launcher.wait(kPatience), 0) << launcher_log() << output();
  for (pid_t pid : children) EXPECT_TRUE(testing::process_has_ended(pid)) << pid;
  EXPECT_NE(launcher_log().find("Ventana TIKRO cerrada por el usuario."), std::string::npos) << launcher_log();
  EXPECT_EQ(launcher_log().find("Sin ventana de escritorio"), std::string::npos) << launcher_log();
  EXPECT_FALSE(health(setup_port).has_value());
  EXPECT_FALSE(health(screen_port).has_value());
}

}  // namespace
}  // namespace tikro::launcher
