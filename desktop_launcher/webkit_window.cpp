#include "desktop_launcher/webkit_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "backend/core/paths.hpp"
#include "backend/core/version.hpp"
#include "desktop_launcher/stop_signals.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;

// The program's name towards the desktop: the window class that the desktop
// entry's StartupWMClass names, and the icon's name.
constexpr const char* kProgramName = "tikro-brio";

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Work handed to the UI thread runs only while its owner is alive: the owner
// keeps the token, and the work is skipped once the token is gone. The check
// and the owner's end both happen on the UI thread.
using AliveToken = std::shared_ptr<int>;

struct UiTask {
  std::weak_ptr<int> owner;
  std::function<void()> work;
};

void post_to_ui_thread(std::weak_ptr<int> owner, std::function<void()> work) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* task = static_cast<UiTask*>(data);
        if (task->owner.lock()) task->work();
        return G_SOURCE_REMOVE;
      },
      new UiTask{std::move(owner), std::move(work)}, [](gpointer data) { delete static_cast<UiTask*>(data); });
}

// Takes the stop signals while it lives and hands `on_stop` to the UI thread
// for each.
class StopSignalWatcher {
 public:
  StopSignalWatcher(std::weak_ptr<int> owner, std::function<void()> on_stop)
      : thread_([this, owner = std::move(owner), on_stop = std::move(on_stop)] {
          while (!finished_) {
            if (wait_for_stop_signal(std::chrono::milliseconds(100))) post_to_ui_thread(owner, on_stop);
          }
        }) {}
  ~StopSignalWatcher() {
    finished_ = true;
    thread_.join();
  }
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The desktop's icon once installed; before that, the one of the program folder.
void set_icon(GtkWindow* window) {
  const fs::path icon = core::bundled_path({"desktop_launcher", "desktop", "tikro-brio.svg"});
  std::error_code ec;
  if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kProgramName) && fs::exists(icon, ec) &&
      gtk_window_set_icon_from_file(window, icon.c_str(), nullptr)) {
    return;
  }
  gtk_window_set_icon_name(window, kProgramName);
}

// The work area of the monitor that holds most of `placement` (the primary
// one when there is none); empty when GTK knows no monitor.
ScreenArea work_area_for(const std::optional<WindowPlacement>& placement) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  GdkMonitor* monitor = placement ? gdk_display_get_monitor_at_point(display, placement->left + placement->width / 2,
                                                                      placement->top + placement->height / 2)
                                  : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// ---------------------------------------------------------------------------
// Pages the screen opens as new windows (the receipt after a sale).

// The printer and its choices are kept between prints (and starts) here.
fs::path print_settings_file() { return core::data_path({"local", "webview", "print-settings.ini"}); }

// The receipt printer's roll: 80 mm wide; a long receipt goes on over pages.
constexpr double kReceiptWidthMm = 80;
constexpr double kReceiptLengthMm = 297;
constexpr double kReceiptMarginMm = 3;

// A page's own window.print(): WebKit's print operation on an 80 mm page with
// the printer chosen last time, through the print dialog (shown by WebKit
// once this returns FALSE); the choices are kept once printing finished.
gboolean on_page_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  GtkPaperSize* paper =
      gtk_paper_size_new_custom("tikro-receipt-80mm", "Recibo 80 mm", kReceiptWidthMm, kReceiptLengthMm, GTK_UNIT_MM);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_top_margin(setup, kReceiptMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, kReceiptMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, kReceiptMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, kReceiptMarginMm, GTK_UNIT_MM);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(setup);
  gtk_paper_size_free(paper);

  GtkPrintSettings* settings = gtk_print_settings_new_from_file(print_settings_file().c_str(), nullptr);
  if (settings != nullptr) {
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
  }
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer) {
                     GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(finished);
                     if (chosen == nullptr) return;
                     std::error_code ec;
                     fs::create_directories(print_settings_file().parent_path(), ec);
                     // Written to a temporary file renamed over the old one (g_file_set_contents).
                     gtk_print_settings_to_file(chosen, print_settings_file().c_str(), nullptr);
                   }),
                   nullptr);
  return FALSE;
}

gboolean on_page_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (opens_in_program_window(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The size the page asked for (window.open's width and height; 420 x 720
// otherwise), kept within the work area, centred on the main window.
void on_page_ready(WebKitWebView* page, gpointer) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(page));
  if (!GTK_IS_WINDOW(window)) return;
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(page), &asked);
  int width = asked.width > 0 ? asked.width : 420;
  int height = asked.height > 0 ? asked.height : 720;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(window));
  std::optional<WindowPlacement> around;
  if (parent != nullptr) {
    WindowPlacement main{};
    gtk_window_get_position(parent, &main.left, &main.top);
    gtk_window_get_size(parent, &main.width, &main.height);
    around = main;
  }
  const ScreenArea area = work_area_for(around);
  if (area.width > 0) width = std::min(width, area.width);
  if (area.height > 0) height = std::min(height, area.height);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(page));
}

void on_page_title(WebKitWebView* page, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(page);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(page));
  if (GTK_IS_WINDOW(window) && title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(window), title);
}

// The page's window.close().
void on_page_close(WebKitWebView* page, gpointer) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(page));
  if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
}

// A window of the program for a page that `opener` opens: the view shares
// the opener's page process (so the opener can fill and steer it), the
// window stays above the main window and goes with it. Shown once the page
// is ready to be shown.
GtkWidget* open_page_window(WebKitWebView* opener, GtkWindow* main) {
  WebKitWebView* page = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                                     webkit_web_view_get_settings(opener), nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Documento de TIKRO Brio");
  if (main != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(window), main);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  set_icon(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
  g_signal_connect(page, "ready-to-show", G_CALLBACK(on_page_ready), nullptr);
  g_signal_connect(page, "notify::title", G_CALLBACK(on_page_title), nullptr);
  g_signal_connect(page, "close", G_CALLBACK(on_page_close), nullptr);
  g_signal_connect(page, "print", G_CALLBACK(on_page_print), nullptr);
  g_signal_connect(page, "decide-policy", G_CALLBACK(on_page_policy), nullptr);
  return GTK_WIDGET(page);
}

}  // namespace

// The GTK window with its web view, as the bridge sees it. Built, run and
// destroyed on the UI thread; the bridge is attached for run().
class NativeWindow final : public WindowHost {
 public:
  NativeWindow(const WindowOptions& options, const fs::path& storage);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Starts the page engine's processes on an empty page, nothing shown.
  void warm_up();
  // Loads `url` for `api` and runs the window loop until the window is gone.
  void run(const std::string& url, DesktopWindowApi& api);
  // As the user's close button does.
  void close() {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  const AliveToken& alive() const { return alive_; }
  const std::optional<std::string>& failure() const { return failure_; }

  void toggle_fullscreen() override;
  double zoom_factor() override { return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0; }
  void set_zoom_factor(double factor) override {
    if (view_) webkit_web_view_set_zoom_level(view_, factor);
  }
  void run_on_ui_thread(std::function<void()> work) override { post_to_ui_thread(alive_, std::move(work)); }
  void evaluate_script(const std::string& script) override;

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_engine_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_bridge_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self);

  DesktopWindowApi* api_ = nullptr;  // while run() runs
  AliveToken alive_ = std::make_shared<int>(0);
  WebKitUserContentManager* content_ = nullptr;  // our own reference
  GtkWidget* window_ = nullptr;                  // null once destroyed
  WebKitWebView* view_ = nullptr;                // belongs to window_
  bool fullscreen_ = false;
  bool maximized_ = false;
  WindowPlacement normal_;  // the size and place when neither maximised nor full screen
  bool looping_ = false;
  std::optional<std::string> failure_;
};

NativeWindow::NativeWindow(const WindowOptions& options, const fs::path& storage) {
  const std::string data = (storage / "data").string();
  const std::string cache = (storage / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  content_ = webkit_user_content_manager_new();
  const std::string detailed = "script-message-with-reply-received::" + std::string(kBridgeName);
  g_signal_connect(content_, detailed.c_str(), G_CALLBACK(on_bridge_call), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, std::string(kBridgeName).c_str(),
                                                                         nullptr);
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_script(kBridgeName).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  g_object_unref(context);
  // Painted without the GPU: the screens need no 3D, and composited painting
  // leaves the window blank on displays without a usable GPU (virtual
  // machines, remote and virtual displays).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_engine_terminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options.title.c_str());
  normal_ = choose_window_placement(options.default_placement(), work_area_for(options.saved_placement),
                                    options.saved_placement);
  gtk_window_set_default_size(window, normal_.width, normal_.height);
  gtk_widget_set_size_request(window_, options.min_width, options.min_height);
  gtk_window_move(window, normal_.left, normal_.top);
  gtk_window_set_resizable(window, options.resizable);
  // Without a window manager (which is what maximises) the size above already fills the work area.
  if (normal_.maximized) gtk_window_maximize(window);
  maximized_ = normal_.maximized;
  set_icon(window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  if (options.minimized) gtk_window_iconify(window);
}

NativeWindow::~NativeWindow() {
  alive_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, std::string(kBridgeName).c_str());
  g_object_unref(content_);
}

void NativeWindow::warm_up() {
  // The page's process starts with the empty page, the network process with
  // the name lookup; both then get ready while the servers start.
  webkit_web_view_load_uri(view_, "about:blank");
  webkit_web_context_prefetch_dns(webkit_web_view_get_context(view_), "127.0.0.1");
}

void NativeWindow::run(const std::string& url, DesktopWindowApi& api) {
  api_ = &api;
  struct Detach {
    DesktopWindowApi*& api;
    ~Detach() { api = nullptr; }
  } detach{api_};
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  looping_ = true;
  gtk_main();
  looping_ = false;
}

void NativeWindow::toggle_fullscreen() {
  run_on_ui_thread([this] {
    if (!window_) return;
    if (fullscreen_) {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    }
  });
}

void NativeWindow::evaluate_script(const std::string& script) {
  run_on_ui_thread([this, script] {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void NativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
  if (window->looping_) gtk_main_quit();
}

gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (window->window_ == nullptr || window->maximized_ || window->fullscreen_) return FALSE;
  GtkWindow* gtk = GTK_WINDOW(window->window_);
  gtk_window_get_position(gtk, &window->normal_.left, &window->normal_.top);
  gtk_window_get_size(gtk, &window->normal_.width, &window->normal_.height);
  return FALSE;
}

// The placement is kept for the next start whenever the window closes (by
// the user, a stop signal or a failed page engine).
gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  WindowPlacement placement = window->normal_;
  placement.maximized = window->maximized_;
  write_window_placement(window_placement_file(), placement);
  return FALSE;
}

GtkWidget* NativeWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!opens_in_program_window(uri ? uri : "")) return nullptr;
  auto* window = static_cast<NativeWindow*>(self);
  return open_page_window(view, window->window_ ? GTK_WINDOW(window->window_) : nullptr);
}

void NativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED && window->api_) window->api_->install_zoom_shortcuts();
}

void NativeWindow::on_engine_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* window = static_cast<NativeWindow*>(self);
  window->failure_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "el proceso de la pagina supero su limite de memoria"
                         : "el proceso de la pagina termino inesperadamente";
  window->close();
}

gboolean NativeWindow::on_bridge_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  std::string call;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call = text ? text : "";
    g_free(text);
  }
  DesktopWindowApi* api = static_cast<NativeWindow*>(self)->api_;
  const std::string answer = api ? answer_bridge_call(*api, call) : "false";
  JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

WebKitWindow::WebKitWindow() = default;

// Only a window that was never shown is left here: run() ends its own.
WebKitWindow::~WebKitWindow() = default;

std::optional<std::string> WebKitWindow::unavailable_reason() {
  if (probed_) return reason_;
  probed_ = true;
  const std::string x11 = environment_text("DISPLAY");
  const std::string wayland = environment_text("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    reason_ = kNoDisplayReason;
    return reason_;
  }
  g_set_prgname(kProgramName);
  g_set_application_name("TIKRO Brio");
  if (!gtk_init_check(nullptr, nullptr)) {
    reason_ = "no se pudo abrir la pantalla grafica " + (wayland.empty() ? "DISPLAY=" + x11 : "WAYLAND_DISPLAY=" + wayland);
  }
  return reason_;
}

void WebKitWindow::prepare(const WindowOptions& options) {
  if (prepared_ || unavailable_reason()) return;
  try {
    prepared_ = std::make_unique<NativeWindow>(options, core::data_path({"local", "webview"}));
    prepared_options_ = options;
    prepared_->warm_up();
  } catch (const std::exception&) {
    prepared_.reset();  // run() builds the window again and reports what fails
  }
}

void WebKitWindow::run(const std::string& url, const WindowOptions& options, DesktopWindowApi& api) {
  if (auto reason = unavailable_reason()) throw std::runtime_error(*reason);
  std::unique_ptr<NativeWindow> built = std::move(prepared_);
  if (!built || !(prepared_options_ == options)) {
    built = std::make_unique<NativeWindow>(options, core::data_path({"local", "webview"}));
  }
  NativeWindow& window = *built;
  api.attach(&window);
  struct Detach {
    DesktopWindowApi& api;
    ~Detach() { api.attach(nullptr); }
  } detach{api};
  {
    StopSignalWatcher stop(window.alive(), [&window] { window.close(); });
    window.run(url, api);
  }
  if (window.failure()) throw std::runtime_error(*window.failure());
}

void WebKitWindow::show_error_box(std::string_view title, std::string_view text) {
  std::cerr << title << ": " << text << std::endl;
  if (unavailable_reason()) return;
  const std::string message(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  set_icon(GTK_WINDOW(dialog));
  // A stop signal answers the box, so that the launcher still ends.
  AliveToken alive = std::make_shared<int>(0);
  {
    StopSignalWatcher stop(alive, [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE); });
    gtk_dialog_run(GTK_DIALOG(dialog));
    alive.reset();
  }
  gtk_widget_destroy(dialog);
}

}  // namespace tikro::launcher

// The module's entry points (loaded_window.hpp).
extern "C" __attribute__((visibility("default"))) const char* tikro_desktop_window_version() {
  return tikro::core::kProgramVersion;
}

extern "C" __attribute__((visibility("default"))) tikro::launcher::DesktopWindow* tikro_new_desktop_window() {
  return new tikro::launcher::WebKitWindow();
}
