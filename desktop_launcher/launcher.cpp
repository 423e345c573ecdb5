/*
 * Runs one launch and wires this machine's pieces into it. run_launcher blocks the stop signals,
 * builds the process lister and stopper, the fallback window, the HTTP client, the child starter
 * factory and the pause, and hands them to launch as a LauncherPlatform. launch owns the
 * ChildSupervisor and calls stop_servers whether serve_role returns or throws. serve_role starts
 * children, waits for readiness and opens the window, and its result becomes the exit code. An
 * std::exception that reaches run_launcher is printed, written to the error report and turned into
 * 1.
 */
#include "desktop_launcher/launcher.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "backend/core/atomic_file.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/type_name.hpp"
#include "backend/database/engine.hpp"
#include "desktop_launcher/child_supervisor.hpp"
#include "desktop_launcher/data_root_servers.hpp"
#include "desktop_launcher/database_recovery.hpp"
#include "desktop_launcher/fallback_window.hpp"
#include "desktop_launcher/headless_window.hpp"
#include "desktop_launcher/loaded_window.hpp"
#include "desktop_launcher/released_resources.hpp"
#include "desktop_launcher/stop_signals.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPos = "pos";
constexpr const char* kActivation = "activation";

// The window opens on the screen gateway over loopback in both roles.
std::string screen_url(const LaunchPorts& ports) { return "http://127.0.0.1:" + std::to_string(ports.screen); }

void log_children(std::vector<StartedChild>& children, const LogSink& log) {
  for (auto& child : children) {
    // An empty returncode means poll() gave no code for that child.
    auto code = child.process.poll();
    log("Child pid=" + std::to_string(child.process.pid()) + " returncode=" + (code ? std::to_string(*code) : ""));
  }
}

// Starts the children of `mode` whose ports are free and keeps them
// running, waits for them and opens the window.
int serve_role(LauncherPlatform& platform, const std::string& mode, const LaunchPorts& ports,
               const LaunchTimings& timings, ChildSupervisor& supervisor, const LogSink& log) {
  // A port that accepts a connection within port_probe_limit is taken as served, and no child is
  // started for it.
  const bool pos = mode == kPos;
  const int api_port = pos ? ports.pos_api : ports.setup_api;
  if (!port_accepts_connections(api_port, timings.port_probe_limit)) supervisor.start_child("api", mode);
  if (!port_accepts_connections(ports.screen, timings.port_probe_limit)) supervisor.start_child("screen", mode);
  // Supervision starts only after both children have been requested.
  supervisor.watch();
  // The window gets ready while the servers start; it shows nothing yet.
  platform.window.prepare(desktop_window_options());
  // POS waits for the API and the gateway; activation waits only for the setup API's 200, so the
  // gateway is started there but never waited for.
  Readiness readiness = pos ? wait_for_pos_servers(platform.http, api_port, ports.screen, timings, platform.pause)
                            : wait_for_setup_server(platform.http, api_port, timings, platform.pause);
  // An interrupted wait counts as the user stopping: exit 0, and launch still stops the servers
  // afterwards.
  if (readiness.interrupted) {
    log("Inicio de TIKRO Brio detenido antes de abrir la ventana.");
    return 0;
  }
  if (!readiness.ready) {
    // Restarts stop here; the children themselves are stopped later by stop_servers in launch.
    supervisor.stop_watching();
    if (pos) {
      log("POS no listo en tiempo limite: " + readiness.last_problem);
      log_children(supervisor.children(), log);
      log("TIKRO Brio no inicio: la API POS o la pantalla no respondieron.");
    } else {
      log("TIKRO Brio no inicio: el servicio de activacion no respondio.");
    }
    return 1;
  }
  // open_window's result becomes the exit code.
  return open_window(platform.window, screen_url(ports), log);
}

// What the supervisor needs to follow the setup server's hand-over.
SupervisorHooks hand_over_hooks(const fs::path& data_root, const LogSink& log) {
  SupervisorHooks hooks;
  // log is copied into the hook because the hooks are handed to the supervisor and used after this
  // function returns.
  hooks.store_is_set_up = [log] {
    try {
      return has_active_store_admin();
    } catch (const std::exception& error) {
      log(std::string("No se pudo leer si la tienda tiene administrador: ") + error.what());
      // A failed read is logged and answered as not set up instead of escaping into the
      // supervisor.
      return false;
    }
  };
  // Scans the servers of this executable and user under the data root; the first api server in pos
  // mode gives the pid, and none gives nullopt.
  hooks.running_pos_server = [data_root]() -> std::optional<pid_t> {
    for (const DataRootServer& server : servers_of_data_root(running_executable(), ::getuid(), data_root)) {
      if (server.kind == "api" && server.mode == kPos) return server.pid;
    }
    return std::nullopt;
  };
  return hooks;
}

// The end of every launch: no child is restarted any more, the children are
// stopped, and so is every other server of the data root (such as the POS
// server that the setup server started).
void stop_servers(ChildSupervisor& supervisor, const fs::path& data_root, const LaunchTimings& timings,
                  const LogSink& log) {
  // Restarts stop before the children are stopped, so the supervisor cannot start a stopped child
  // again.
  supervisor.stop_watching();
  stop_children(supervisor.children(), timings);
  try {
    // Errors are logged, not thrown, because this also runs inside launch's catch-all before the
    // rethrow, where a new exception would replace the one in flight.
    stop_data_root_servers(running_executable(), ::getuid(), data_root, timings, log);
  } catch (const std::exception& error) {
    log(std::string("No se pudieron detener los servidores de la carpeta de datos: ") + error.what());
  }
}

void write_error_log(const std::exception& error) {
  try {
    std::string text = "Error no controlado en el launcher de TIKRO Brio\n";
    text += core::exception_type_name(error) + ": " + error.what() + "\n";
    // The report holds this error's type name and message under the data root.
    const fs::path report = core::data_path({"local", "logs", "launcher-error.log"});
    fs::create_directories(report.parent_path());
    core::write_file_atomically(report, text);
  } catch (...) {
    // Writing the report is secondary: the message still went to standard error.
  }
}

}  // namespace

int launch(LauncherPlatform& platform, const LaunchTimings& timings, const LogSink& log) {
  // The slow part of opening the database (the page key) runs meanwhile;
  // the key is used only for a file with the salt it was derived for.
  std::jthread page_key([] { db::derive_page_key_ahead(); });
  const LaunchPorts ports = ports_from_settings();
  // The ports and the lock are waited for only when stop_earlier_instances stopped something; if
  // they stay busy past their limits, launch returns 0 without starting anything.
  if (!stop_earlier_instances(platform.lister, platform.stopper, ::getpid(), log).empty() &&
      !wait_for_release({ports.pos_api, ports.setup_api, ports.screen}, core::settings().database_file(), timings,
                        platform.pause, log)) {
    return 0;
  }

  const fs::path data_root = core::data_root();
  const OpenedDatabase database = open_database_with_recovery(log);
  // The admin check is asked only when the database opened usable; an unusable database always
  // leads to activation.
  const std::string mode = database.usable && has_active_store_admin() ? kPos : kActivation;
  log("Inicio launcher state=" + mode + " exe=" + running_executable().string() +
      " frozen=" + (core::is_packaged_build() ? "true" : "false"));

  // The starter is declared before the supervisor that receives it, so it is destroyed after the
  // supervisor.
  auto starter = platform.make_child_starter(data_root);
  ChildSupervisor supervisor(*starter, hand_over_hooks(data_root, log), timings, log);
  int result = 1;
  try {
    result = serve_role(platform, mode, ports, timings, supervisor, log);
  } catch (...) {
    stop_servers(supervisor, data_root, timings, log);
    throw;
  }
  stop_servers(supervisor, data_root, timings, log);
  return result;
}

int run_launcher() {
  // Blocking comes before any thread is created (the page key, the window loader), so threads made
  // later inherit the blocked mask.
  block_stop_signals();
  try {
    const LaunchTimings timings = timings_from_environment();
    ProcInstanceLister lister;
    ProcTreeStopper stopper(timings.instance_command_limit);
    // The LoadedWindow constructor may already start loading the module on a thread while launch
    // opens the database.
    FallbackWindow window(std::make_unique<LoadedWindow>(core::executable_folder() / kWindowModuleName),
                          std::make_unique<HeadlessWindow>(), launcher_log);
    auto http = core::default_http_client();
    LauncherPlatform platform{
        lister, stopper, window, *http,
        [](const fs::path& data_root) -> std::unique_ptr<ChildStarter> {
          // A packaged build passes the executable's folder, a source build the data root.
          const fs::path folder = core::is_packaged_build() ? core::executable_folder() : data_root;
          return std::make_unique<HiddenChildStarter>(running_executable(), data_root, folder, launcher_log);
        },
        [](std::chrono::milliseconds pause) { return !wait_for_stop_signal(pause).has_value(); }};
    int result = launch(platform, timings, launcher_log);
    // Reached after launch has stopped the servers.
    db::dispose_engine();
    return result;
  } catch (const std::exception& error) {
    // The message goes to standard error before the report is attempted, so it is seen even if the
    // report cannot be written.
    std::cerr << "TIKRO Brio: " << error.what() << std::endl;
    write_error_log(error);
    return 1;
  }
}

}  // namespace tikro::launcher
