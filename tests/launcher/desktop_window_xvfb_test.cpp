// The desktop window on a real X display: a private Xvfb server, the
// launcher's WebKitGTK window on the screen gateway's page, the page calling
// the bridge, keys pressed through the XTEST extension, a screenshot under
// the build folder, and the window closed the way a window manager closes it.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/services/receipt_layout.hpp"
#include "desktop_launcher/window_placement.hpp"
#include "tests/launcher/launcher_process.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/pdf_readers.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/xvfb_server.hpp"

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
using tikro::testing::XvfbServer;

constexpr int kPageColour = 0x1d6f42;  // the test page's background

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

  // The mapped top-level windows with their titles, bottom first.
  std::vector<std::pair<Window, std::string>> windows() {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<std::pair<Window, std::string>> found;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        found.emplace_back(children[i], window_title(children[i]));
      }
      if (children) XFree(children);
    }
    return found;
  }

  // The mapped top-level window titled `title`, or 0.
  Window find_window(const std::string& title) {
    for (const auto& [window, name] : windows()) {
      if (name == title) return window;
    }
    return 0;
  }

  // The names of the window's _NET_WM_STATE atoms (what it asked a window manager for).
  std::vector<std::string> states(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == 0 && data) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, atoms[i]);
        if (name) {
          names.emplace_back(name);
          XFree(name);
        }
      }
      XFree(data);
    }
    return names;
  }

  // What a window manager does when the user restores a maximised window:
  // it takes the state off the window.
  void restore(Window window) {
    XDeleteProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False));
    XSync(display_, False);
  }

  // What a user does by dragging and resizing the window (no window manager here).
  void move_resize(Window window, int x, int y, int width, int height) {
    XMoveResizeWindow(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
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
  void SetUp() override {
    LauncherRun::SetUp();
    // In a sanitizer build, LeakSanitizer's tracer crashes when a launcher
    // that ran WebKit exits (the tracer, not a leak: it reports none), which
    // would fail these tests on the launcher's exit code. Leak detection is
    // off for the launchers started here only; every other test keeps it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    iso.env().set("ASAN_OPTIONS", std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                                      "detect_leaks=0");
  }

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

// A counter page with its total and "Cobrar" at the bottom right, reporting
// its visible size whenever it changes; "Cobrar" opens `receipt_url` as the
// screen opens a receipt (a named window first, then pointed at the page).
std::string counter_page(int reporter_port, const std::string& receipt_url) {
  std::ostringstream page;
  page << R"html(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>TIKRO Brio</title>
<style>html, body { margin: 0; height: 100%; background: #1d6f42; color: #ffffff; font: 24px sans-serif; }
footer { position: fixed; right: 0; bottom: 0; padding: 16px; background: #0b3d20; }
button { font: inherit; padding: 8px 24px; }</style></head>
<body><main><h1>Venta</h1></main>
<footer>Total COP 18.445 <button id="cobrar" autofocus>Cobrar</button></footer>
<script>
function report(query) {
  fetch('http://127.0.0.1:)html"
       << reporter_port << R"html(/report?' + query, {mode: 'no-cors'});
}
var size = '';
setInterval(function () {
  var now = window.innerWidth + 'x' + window.innerHeight;
  if (now === size) return;
  size = now;
  report('size=' + size);
}, 50);
document.getElementById('cobrar').addEventListener('click', function () {
  var receipt = window.open('', 'tikro-receipt', 'width=420,height=720');
  report('opened=' + (receipt ? 'yes' : 'no'));
  if (receipt) receipt.location.href = ')html"
       << receipt_url << R"html(';
});
</script></body></html>
)html";
  return page.str();
}

// The last size the page reported, as "WxH".
std::string last_size(testing::FakePeer& reporter) {
  std::string size;
  for (const auto& request : reporter.requests_to("/report")) {
    auto query = query_of(request);
    if (query.count("size")) size = query["size"];
  }
  return size;
}

fs::path screenshot(XClient& x, Window window, const std::string& name) {
  int width = 0, height = 0;
  const auto shot = x.pixels(window, width, height);
  const fs::path picture = fs::path(::tikro::testing::brio_exe()).parent_path() / "screenshots" / name;
  EXPECT_FALSE(shot.empty());
  EXPECT_TRUE(write_png(picture, shot, width, height)) << picture;
  return picture;
}

TEST_F(DesktopWindowOnXvfb, OnA1024By600ScreenTheWindowFitsMaximisedAndNextTimeOpensWhereItWasLeft) {
  XvfbServer xvfb(iso.root(), "1024x600x24");
  ASSERT_FALSE(xvfb.display().empty()) << core::read_file(iso.root() / "xvfb.log").value_or("");
  iso.env().set("DISPLAY", xvfb.display());
  reporter.answer("/report", testing::PeerAnswer(200, "ok"));
  use_screen_page(counter_page(reporter.port(), "about:blank"));
  const fs::path placement_file = iso.data_dir() / "local" / "webview" / "window.json";
  XClient x(xvfb.display());
  ASSERT_TRUE(x.connected());

  // First start: nothing saved, the default 1280 x 820 does not fit.
  core::ChildProcess& first = start_launcher("first");
  Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("TIKRO Brio")) != 0; }, 60s)) << output("first");
  XWindowAttributes at = x.attributes(window);
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 0);
  EXPECT_EQ(at.width, 1024);
  EXPECT_EQ(at.height, 600);
  const std::vector<std::string> states = x.states(window);
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), states.end())
      << ::testing::PrintToString(states);
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), states.end());
  ASSERT_TRUE(eventually([&] { return last_size(reporter) == "1024x600"; }, 30s)) << last_size(reporter);
  std::this_thread::sleep_for(300ms);
  const fs::path picture = screenshot(x, window, "desktop-window-1024x600.png");
  int width = 0, height = 0;
  const auto shot = x.pixels(window, width, height);
  EXPECT_GT(std::count(shot.begin(), shot.end(), 0x0b3d20u), 2000) << "the total and Cobrar are on the screen: " << picture;

  // The cashier restores it, makes it smaller and moves it, then closes the program.
  x.restore(window);
  x.move_resize(window, 60, 40, 800, 500);
  ASSERT_TRUE(eventually([&] { return last_size(reporter) == "800x500"; }, 30s)) << last_size(reporter);
  x.ask_to_close(window);
  EXPECT_EQ(first.wait(kPatience), 0) << launcher_log() << output("first");
  EXPECT_EQ(read_window_placement(placement_file), (WindowPlacement{60, 40, 800, 500, false}))
      << core::read_file(placement_file).value_or("(no file)");

  // Next start: where it was left, not maximised.
  core::ChildProcess& second = start_launcher("second");
  ASSERT_TRUE(eventually([&] {
    window = x.find_window("TIKRO Brio");
    return window != 0 && x.attributes(window).width == 800;
  }, 60s)) << output("second");
  at = x.attributes(window);
  EXPECT_EQ(at.x, 60);
  EXPECT_EQ(at.y, 40);
  EXPECT_EQ(at.height, 500);
  EXPECT_TRUE(x.states(window).empty()) << ::testing::PrintToString(x.states(window));
  x.ask_to_close(window);
  EXPECT_EQ(second.wait(kPatience), 0) << launcher_log() << output("second");
}

TEST_F(DesktopWindowOnXvfb, TheReceiptOpensInAWindowOfTheProgramAndPrintsOnAnEightyMillimetrePage) {
  XvfbServer xvfb(iso.root(), "1024x600x24");
  ASSERT_FALSE(xvfb.display().empty()) << core::read_file(iso.root() / "xvfb.log").value_or("");
  iso.env().set("DISPLAY", xvfb.display());
  reporter.answer("/report", testing::PeerAnswer(200, "ok"));

  // The receipt page exactly as the API serves it, printing by itself once loaded.
  services::Receipt receipt;
  receipt.sale_id = 42;
  receipt.number = "TK-00000042";
  receipt.store_name = "Tienda La Esquina";
  receipt.store_code = "900123456";
  receipt.address = "Calle 10 # 4-21";
  receipt.phone = "3001234567";
  receipt.closing_message = "Gracias por su compra";
  receipt.date = "17/12/2026 08:30 AM";
  receipt.lines = {{"Cafe molido 500 g", "2 und", "COP 18.000", std::nullopt},
                   {"Pan tajado", "1 und", "COP 445", std::nullopt}};
  receipt.discount_total = "COP 0";
  receipt.discount_reason = "Sin descuento";
  receipt.total = "COP 18.445";
  receipt.payment_label = "Efectivo";
  testing::FakePeer api;
  api.answer("/receipt", testing::PeerAnswer(200, services::receipt_html(receipt, true), "text/html; charset=utf-8"));
  use_screen_page(counter_page(reporter.port(), api.base_url() + "/receipt"));

  // The printer chosen last time: printing to a PDF file.
  const fs::path pdf = iso.root() / "printed" / "receipt.pdf";
  fs::create_directories(pdf.parent_path());
  fs::create_directories(iso.data_dir() / "local" / "webview");
  std::ofstream(iso.data_dir() / "local" / "webview" / "print-settings.ini")
      << "[Print Settings]\nprinter=Print to File\noutput-file-format=pdf\noutput-uri=file://" << pdf.string()
      << "\noutput-dir=file://" << pdf.parent_path().string() << "\noutput-basename=receipt\n";

  core::ChildProcess& launcher = start_launcher();
  XClient x(xvfb.display());
  ASSERT_TRUE(x.connected());
  Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = x.find_window("TIKRO Brio")) != 0; }, 60s)) << output();
  ASSERT_TRUE(eventually([&] { return !last_size(reporter).empty(); }, 30s));

  // "Cobrar" has the focus: Enter opens the receipt.
  x.press(window, XK_Return, {});
  ASSERT_TRUE(eventually([&] {
    for (const auto& request : reporter.requests_to("/report")) {
      if (query_of(request).count("opened")) return true;
    }
    return false;
  }, 30s)) << output();
  Window receipt_window = 0;
  ASSERT_TRUE(eventually([&] { return (receipt_window = x.find_window("Comprobante TK-00000042")) != 0; }, 30s))
      << "the receipt has a window of the program: " << output();
  const XWindowAttributes at = x.attributes(receipt_window);
  EXPECT_EQ(at.width, 420);
  EXPECT_EQ(at.height, 600) << "720 asked, kept within the screen";
  EXPECT_GE(at.x, 0);
  EXPECT_LE(at.x + at.width, 1024);

  // window.print() of the page brings the print dialog, with the printer chosen last time.
  Window dialog = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [candidate, title] : x.windows()) {
      if (candidate != window && candidate != receipt_window && !title.empty()) dialog = candidate;
    }
    return dialog != 0;
  }, 30s)) << "a print dialog";
  std::this_thread::sleep_for(1s);  // its printers are listed
  screenshot(x, dialog, "desktop-window-print-dialog.png");
  x.press(dialog, XK_Return, {});
  ASSERT_TRUE(eventually([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, 60s)) << "printed to " << pdf;
  std::this_thread::sleep_for(500ms);  // written whole
  const std::string bytes = core::read_file(pdf).value_or("");
  EXPECT_NE(testing::pdf_text(bytes).find("COMPROBANTE INFORMATIVO DE OPERACION"), std::string::npos);
  const core::CapturedRun info = core::hidden_run_captured({"pdfinfo", pdf.string()}, {});
  const std::smatch size = [&] {
    std::smatch m;
    std::regex_search(info.output, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    return m;
  }();
  ASSERT_EQ(size.size(), 3u) << info.output;
  EXPECT_NEAR(std::stod(size[1].str()), 80 / 25.4 * 72, 1.0) << "80 mm wide: " << info.output;
  ASSERT_TRUE(eventually([&] { return x.find_window("Print") == 0; }, 30s)) << "the dialog is gone";
  std::this_thread::sleep_for(300ms);
  screenshot(x, receipt_window, "desktop-window-receipt.png");

  // The receipt's own "Cerrar" closes its window; the program goes on.
  x.press(receipt_window, XK_Tab, {});
  x.press(receipt_window, XK_Tab, {});
  x.press(receipt_window, XK_Return, {});
  EXPECT_TRUE(eventually([&] { return x.find_window("Comprobante TK-00000042") == 0; }, 30s));
  EXPECT_FALSE(launcher.poll().has_value());
  x.ask_to_close(window);
  EXPECT_EQ(launcher.wait(kPatience), 0) << launcher_log() << output();
}

}  // namespace
}  // namespace tikro::launcher
