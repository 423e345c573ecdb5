#include "desktop_launcher/webkit_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_widget_set_size_request(window_, options.min_width, options.min_height);
  gtk_window_move(window, options.left, options.top);
  gtk_window_set_resizable(window, options.resizable);
  set_icon(window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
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
  static_cast<NativeWindow*>(self)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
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
