/*
 * Draws the installer's windows by hand with cairo on fixed-size GTK drawing areas, hit-testing
 * clicks against the same rectangles it paints. The options window runs its own gtk_main loop
 * while a three-second timer reruns the equipment checks on a worker thread; each result is handed
 * back to the GTK thread through g_idle_add, so the checks shown are only written there. The
 * progress window stays open across calls and is repainted by pumping pending events, so the
 * installation can keep running on the calling thread. With a screenshot folder set, each window
 * saves one PNG of itself and the options and success windows close themselves.
 */
#include "installer/gtk_screens.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "backend/core/deployment.hpp"
#include "backend/core/secure_default.hpp"
#include "backend/core/url.hpp"
#include "installer/equipment_checks.hpp"
#include "installer/install_names.hpp"
#include "installer/running_copies.hpp"
#include "installer/uninstall_entry.hpp"

namespace tikro::installer {
namespace {

struct Rgb {
  double r, g, b;
};
// Splits 0xRRGGBB into three channels scaled to 0..1; hex(0xff0000) gives {1, 0, 0}.
constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0}; }
constexpr Rgb kBackground = hex(0x061826), kPanel = hex(0x0b2536), kPanel2 = hex(0x102f42), kAccent = hex(0x27d5df),
              kButton = hex(0x0f9aa8), kText = hex(0xe8fbff), kMuted = hex(0x9fc4cf), kWarning = hex(0xe4c84f),
              kError = hex(0xff5a74);

void colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void text(cairo_t* cr, double x, double y, const std::string& s, double size, Rgb c, bool bold = false) {
  // Segoe UI where installed; the desktop's sans-serif otherwise.
  cairo_select_font_face(cr, "Segoe UI", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  colour(cr, c);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

void centred_text(cairo_t* cr, double centre, double y, const std::string& s, double size, Rgb c, bool bold = false) {
  cairo_select_font_face(cr, "Segoe UI", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, s.c_str(), &extents);
  // Subtracting x_bearing as well as half the width centres the drawn ink rather than the text's
  // origin.
  text(cr, centre - extents.width / 2 - extents.x_bearing, y, s, size, c, bold);
}

void box(cairo_t* cr, double x, double y, double w, double h, Rgb c) {
  colour(cr, c);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

struct Rect {
  double x, y, w, h;
  // Edges count as inside, so a click on the border still hits.
  bool contains(double px, double py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
};

const char* screenshot_dir() {
  const char* dir = std::getenv("TIKRO_SETUP_SCREENSHOT_DIR");
  // An empty variable counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

// A fixed-size, centred, unresizable canvas window titled "TIKRO Brio".
GtkWidget* canvas_window(int width, int height, GCallback draw, gpointer data, GtkWidget** area) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // The size request and the fixed size keep the allocation equal to the coordinates the paint
  // functions assume.
  gtk_widget_set_size_request(window, width, height);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  *area = gtk_drawing_area_new();
  // A drawing area gets no button presses unless this mask is added.
  gtk_widget_add_events(*area, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(*area, "draw", draw, data);
  gtk_container_add(GTK_CONTAINER(window), *area);
  return window;
}

void save_drawing(GtkWidget* area, void (*paint)(cairo_t*, gpointer), gpointer data, const char* name) {
  const char* dir = screenshot_dir();
  if (dir == nullptr) return;
  const int width = gtk_widget_get_allocated_width(area), height = gtk_widget_get_allocated_height(area);
  // Renders the same paint function off screen at the area's current size, so the PNG matches what
  // the window shows.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  paint(cr, data);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(surface);
}

void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// ---- Options with the equipment checks -------------------------------------

struct OptionsWindow {
  // Every pointer to this struct handed to GTK and the worker points at a stack object of
  // ask_options, which must not return before they are done.
  std::string version, folder;
  bool installed = false;
  EquipmentProbes probes;
  std::vector<EquipmentCheck> checks;
  InstallOptions options;
  std::optional<InstallOptions> chosen;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  // Shared with the worker thread: true while a check run is in flight.
  std::atomic<bool> checking{false};
  std::thread worker;
  guint timer = 0;
  bool saved = false;
  // Used both to paint and to hit-test; the check mark drawn inside is tied to these coordinates.
  Rect desktop_box{70, 560, 22, 22};
  Rect button{440, 612, 310, 52};

  bool blocked() const { return any_blocking(checks); }
};

void paint_options(cairo_t* cr, gpointer data) {
  auto* w = static_cast<OptionsWindow*>(data);
  box(cr, 0, 0, 820, 700, kBackground);
  colour(cr, kPanel);
  cairo_arc(cr, 760, 60, 140, 0, 2 * G_PI);
  cairo_fill(cr);
  text(cr, 50, 50, "NIMBRAL", 12, kAccent, true);
  text(cr, 50, 90, "TIKRO KORA - Instalador", 28, kText, true);
  text(cr, 50, 120, "Version TIKRO Brio: " + w->version, 14, kMuted);
  text(cr, 50, 146, "Prepararemos este equipo para utilizar TIKRO.", 14, kMuted);
  box(cr, 40, 170, 740, 310, kPanel);
  text(cr, 60, 200, "Comprobacion automatica del equipo", 16, kText, true);
  for (std::size_t i = 0; i < w->checks.size(); ++i) {
    const auto& check = w->checks[i];
    // The first four checks fill the left column and the rest the right; check 5 lands at x 425, y
    // 220 + 66 × 1 = 286.
    const double x = i < 4 ? 60 : 425, y = 220 + 66.0 * static_cast<double>(i < 4 ? i : i - 4);
    box(cr, x, y, 315, 56, kPanel2);
    // A warning shows yellow even if the check is also marked ok.
    const Rgb state = check.warning ? kWarning : (check.ok ? kAccent : kError);
    colour(cr, state);
    cairo_arc(cr, x + 28, y + 28, 16, 0, 2 * G_PI);
    cairo_fill(cr);
    centred_text(cr, x + 28, y + 33, check.symbol(), check.symbol() == "OK" ? 11 : 14, kBackground, true);
    text(cr, x + 56, y + 24, check.label, 14, kText, true);
    text(cr, x + 56, y + 44, shortened_detail(check.detail), 12, kMuted);
  }
  text(cr, 50, 525, "Opciones", 16, kText, true);
  box(cr, w->desktop_box.x, w->desktop_box.y, w->desktop_box.w, w->desktop_box.h, kPanel2);
  if (w->options.desktop_shortcut) {
    colour(cr, kAccent);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 74, 571);
    cairo_line_to(cr, 80, 578);
    cairo_line_to(cr, 89, 563);
    cairo_stroke(cr);
  }
  text(cr, 102, 577, "Crear acceso directo en el escritorio", 14, kText);
  std::string status = "Equipo listo para iniciar la instalacion.";
  Rgb status_colour = kAccent;
  // Blocking checks take precedence over the notice about an existing installation.
  if (w->blocked()) {
    status = "Corrige las comprobaciones marcadas para continuar.";
    status_colour = kError;
  } else if (w->installed) {
    status = "Se detecto una instalacion anterior: se actualizara o reparara.";
    status_colour = kWarning;
  }
  text(cr, 50, 612 + 32, status, 13, status_colour);
  box(cr, w->button.x, w->button.y, w->button.w, w->button.h, w->blocked() ? kPanel2 : kButton);
  centred_text(cr, w->button.x + w->button.w / 2, w->button.y + 32,
               w->installed ? "Actualizar / Reparar TIKRO" : "Comenzar instalacion", 16,
               w->blocked() ? kMuted : kText, true);
}

gboolean draw_options(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* w = static_cast<OptionsWindow*>(data);
  paint_options(cr, data);
  // The screenshot is taken once, on the first draw.
  if (!w->saved && screenshot_dir() != nullptr) {
    w->saved = true;
    save_drawing(area, paint_options, data, "options");
  }
  return TRUE;
}

void press_button(OptionsWindow* w) {
  // While a check blocks, the button does nothing.
  if (w->blocked()) return;
  w->chosen = w->options;
  w->chosen->taskbar_pin = false;
  // Destroying the window fires its destroy handler, which quits the loop in ask_options.
  gtk_widget_destroy(w->window);
}

gboolean options_clicked(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<OptionsWindow*>(data);
  // The label beside the box toggles it too: the strip from x 70 to 400 and y 555 to 585.
  if (w->desktop_box.contains(event->x, event->y) || Rect{70, 555, 330, 30}.contains(event->x, event->y)) {
    w->options.desktop_shortcut = !w->options.desktop_shortcut;
    gtk_widget_queue_draw(w->area);
  } else if (w->button.contains(event->x, event->y)) {
    press_button(w);
  }
  return TRUE;
}

struct CheckResult {
  OptionsWindow* window;
  std::vector<EquipmentCheck> checks;
};

gboolean apply_checks(gpointer data) {
  // Takes ownership of the result the worker allocated, so it is freed however this returns.
  std::unique_ptr<CheckResult> result(static_cast<CheckResult*>(data));
  auto* w = result->window;
  w->checks = std::move(result->checks);
  w->checking = false;
  // The destroy handler nulls window, so a result arriving after close is stored but not drawn.
  if (w->window != nullptr) gtk_widget_queue_draw(w->area);
  return G_SOURCE_REMOVE;
}

gboolean recheck(gpointer data) {
  auto* w = static_cast<OptionsWindow*>(data);
  // In screenshot mode the button presses itself on the first tick after the options screenshot
  // exists and nothing blocks.
  if (screenshot_dir() != nullptr && !w->blocked() && w->saved) {
    press_button(w);
    return G_SOURCE_REMOVE;
  }
  // A tick that finds a run still in flight skips without starting another.
  if (w->checking.exchange(true)) return G_SOURCE_CONTINUE;
  // The previous worker has already queued its result or failed, so this join only waits for it to
  // return.
  if (w->worker.joinable()) w->worker.join();
  w->worker = std::thread([w] {
    try {
      // The checks run off the GTK thread; only their result comes back through the idle callback.
      g_idle_add(apply_checks, new CheckResult{w, run_equipment_checks(w->probes)});
    } catch (...) {
      // A run that fails keeps the results on screen.
      w->checking = false;
    }
  });
  return G_SOURCE_CONTINUE;
}

// ---- Progress and success --------------------------------------------------

struct ProgressWindow {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  int percent = 0;
  std::string stage = "Iniciando";
  bool saved_late = false;
};

void paint_progress(cairo_t* cr, gpointer data) {
  auto* w = static_cast<ProgressWindow*>(data);
  box(cr, 0, 0, 560, 260, kBackground);
  text(cr, 40, 60, "Preparando instalacion...", 22, kText, true);
  text(cr, 40, 100, w->stage, 14, kMuted);
  text(cr, 450, 100, std::to_string(w->percent) + "%", 14, kAccent, true);
  box(cr, 40, 130, 396, 14, kPanel2);
  // The bar grows with the percentage: 50 % fills 198 of its 396 pixels.
  box(cr, 40, 130, 396.0 * w->percent / 100.0, 14, kAccent);
  text(cr, 40, 200, "No apagues el equipo durante este proceso.", 13, kWarning);
}

gboolean draw_progress(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* w = static_cast<ProgressWindow*>(data);
  paint_progress(cr, data);
  // The screenshot is taken on the first draw at 46 % or more.
  if (!w->saved_late && w->percent >= 46 && screenshot_dir() != nullptr) {
    w->saved_late = true;
    save_drawing(area, paint_progress, data, "progress");
  }
  return TRUE;
}

struct SuccessWindow {
  std::string version;
  GtkWidget* window = nullptr;
  bool saved = false;
  Rect button{210, 290, 200, 44};
};

void paint_success(cairo_t* cr, gpointer data) {
  auto* w = static_cast<SuccessWindow*>(data);
  box(cr, 0, 0, 620, 360, kBackground);
  centred_text(cr, 310, 80, "TIKRO Brio instalado", 26, kText, true);
  centred_text(cr, 310, 118, "Version " + w->version, 15, kMuted);
  centred_text(cr, 310, 170, "La instalacion finalizo correctamente.", 15, kText);
  centred_text(cr, 310, 215, "Por favor reinicie su dispositivo para un correcto funcionamiento.", 14, kWarning);
  box(cr, w->button.x, w->button.y, w->button.w, w->button.h, kButton);
  centred_text(cr, 310, 318, "Entendido", 16, kText, true);
}

gboolean draw_success(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* w = static_cast<SuccessWindow*>(data);
  paint_success(cr, data);
  if (!w->saved && screenshot_dir() != nullptr) {
    w->saved = true;
    save_drawing(area, paint_success, data, "success");
    // Closing goes through an idle callback so the window is not destroyed inside its own draw
    // handler; the destroy handler then quits the loop.
    g_idle_add([](gpointer window) -> gboolean { gtk_widget_destroy(GTK_WIDGET(window)); return G_SOURCE_REMOVE; },
               w->window);
  }
  return TRUE;
}

gboolean success_clicked(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<SuccessWindow*>(data);
  if (w->button.contains(event->x, event->y)) gtk_widget_destroy(w->window);
  return TRUE;
}

// The cloud's health address and the maker's site, as deployed (the
// environment may name others, as for the program itself).
RealProbeAddresses probe_addresses() {
  auto setting = [](const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    // A non-empty environment variable wins; otherwise core::secure_default decides from the name
    // and the built-in fallback.
    return value != nullptr && *value != '\0' ? std::string(value) : core::secure_default(name, fallback);
  };
  RealProbeAddresses addresses;
  std::string cloud = setting("NIMBRA_SYNC_URL", core::kOfficialNimbraApiUrl);
  while (cloud.ends_with('/')) cloud.pop_back();
  addresses.health_url = cloud + "/api/tikro/health.php";
  const std::string manifest = setting("TIKRO_UPDATE_MANIFEST_URL", core::kDefaultUpdateManifestUrl);
  const auto scheme = manifest.find("://");
  const auto path = scheme == std::string::npos ? std::string::npos : manifest.find('/', scheme + 3);
  addresses.site_url = (path == std::string::npos ? manifest : manifest.substr(0, path)) + "/";
  addresses.client_secret = setting("NIMBRA_TIKRO_CLIENT_SECRET", "");
  return addresses;
}

class GtkScreens final : public InstallScreens {
 public:
  // Keeps a reference, so the run must outlive these screens.
  explicit GtkScreens(const InstallerRun& run) : run_(run) {}

  std::optional<InstallOptions> ask_options(const std::string& version, const std::string& folder,
                                            const InstallOptions& defaults) override {
    OptionsWindow w;
    w.version = version;
    w.folder = folder;
    w.options = defaults;
    const auto data_home = run_.folders.data_home;
    // Decides the button's wording and the status line; the probe below re-asks on each check run.
    w.installed = existing_installation(data_home).has_value();
    const std::filesystem::path executable = std::filesystem::path(folder) / std::string(kExecutableName);
    // The running-copy probe looks for the executable in the folder being installed to.
    w.probes = machine_probes(folder, probe_addresses(), [executable] { return copy_is_running({executable}); },
                              [data_home] { return existing_installation(data_home).has_value(); });
    // The first results are computed before the window appears, so it never opens empty.
    w.checks = run_equipment_checks(w.probes);
    w.window = canvas_window(820, 700, G_CALLBACK(draw_options), &w, &w.area);
    g_signal_connect(w.area, "button-press-event", G_CALLBACK(options_clicked), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       // Nulling window tells apply_checks not to draw on a destroyed area.
                       static_cast<OptionsWindow*>(data)->window = nullptr;
                       gtk_main_quit();
                     }),
                     &w);
    w.timer = g_timeout_add_seconds(3, recheck, &w);
    gtk_widget_show_all(w.window);
    gtk_main();
    // Teardown order matters: stop the timer, wait for the worker, then run its queued idle
    // callbacks while w still exists.
    if (w.timer != 0) g_source_remove(w.timer);
    if (w.worker.joinable()) w.worker.join();
    pump();  // results handed over after the window closed are dropped here
    return w.chosen;
  }

  void progress(int percent, const std::string& stage) override {
    // The window is created on the first call and reused until close_progress.
    if (!progress_.window) {
      progress_.window = canvas_window(560, 260, G_CALLBACK(draw_progress), &progress_, &progress_.area);
      gtk_widget_show_all(progress_.window);
    }
    // Out-of-range values are clamped, so 120 draws a full bar.
    progress_.percent = std::clamp(percent, 0, 100);
    progress_.stage = stage;
    gtk_widget_queue_draw(progress_.area);
    pump();
  }

  void close_progress() override {
    if (progress_.window) gtk_widget_destroy(progress_.window);
    // Cleared so a later progress call opens a fresh window.
    progress_.window = nullptr;
    pump();
  }

  void success(const std::string& version) override {
    SuccessWindow w;
    w.version = version;
    GtkWidget* area = nullptr;
    w.window = canvas_window(620, 360, G_CALLBACK(draw_success), &w, &area);
    g_signal_connect(area, "button-press-event", G_CALLBACK(success_clicked), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(w.window);
    // Blocks until the button or the screenshot path destroys the window.
    gtk_main();
  }

  void failure(const std::string& message) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
    // In screenshot mode the dialog is destroyed at once instead of waiting for the person.
    if (screenshot_dir() == nullptr) gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    pump();
  }

 private:
  const InstallerRun& run_;
  ProgressWindow progress_;
};

}  // namespace

std::unique_ptr<InstallScreens> open_gtk_screens(int* argc, char*** argv, const InstallerRun& run) {
  // Returns null when GTK cannot start, as when no display is available.
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<GtkScreens>(run);
}

}  // namespace tikro::installer
