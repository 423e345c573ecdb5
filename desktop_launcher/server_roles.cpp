#include "desktop_launcher/server_roles.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/api/app.hpp"
#include "backend/api/frontend_gateway.hpp"
#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/engine.hpp"

namespace tikro::launcher {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Stop signals are taken by a watcher thread rather than a handler, so the
// server is stopped by ordinary code. They must be blocked before any other
// thread starts, since threads inherit the mask.
void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

class StopOnSignal {
 public:
  explicit StopOnSignal(api::HttpServer& server)
      : watcher_([this, &server] {
          sigset_t set = stop_signals();
          bool stopping = false;
          while (!finished_) {
            timespec wait{0, 100'000'000};
            int signal = sigtimedwait(&set, nullptr, &wait);
            if (signal == SIGINT || signal == SIGTERM) {
              if (!stopping) core::log_info("stopping on signal " + std::to_string(signal));
              stopping = true;
            }
            // Repeated until listen() returns: a stop that lands just before
            // the server starts listening would otherwise be lost.
            if (stopping) server.stop();
          }
        }) {}
  ~StopOnSignal() {
    finished_ = true;
    watcher_.join();
  }

 private:
  std::atomic<bool> finished_{false};
  std::thread watcher_;
};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

int port_from_env(const char* name, int fallback) {
  auto text = env(name);
  if (!text) return fallback;
  int port = -1;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (error != std::errc() || end != text->data() + text->size() || port < 0 || port > 65535) {
    throw core::SettingsError(name, std::string(name) + " is not a port number");
  }
  return port;
}

int run(api::HttpServer& server, const std::string& what, const std::string& host, int port) {
  int bound = server.bind(host, port);
  core::log_info(what + " listening on " + host + ":" + std::to_string(bound));
  StopOnSignal stop(server);
  if (!server.listen()) {
    core::log_error(what + " stopped listening on " + host + ":" + std::to_string(bound));
    return 1;
  }
  return 0;
}

template <class F>
int guarded(const char* what, F&& body) {
  try {
    return body();
  } catch (const core::SettingsError& error) {
    core::log_error(std::string(what) + ": " + error.what());
    return 2;
  } catch (const std::exception& error) {
    core::log_error(std::string(what) + " cannot start: " + error.what());
    return 1;
  }
}

}  // namespace

int serve_api() {
  block_stop_signals();
  return guarded("API server", [] {
    const core::Settings& settings = core::settings();
    bool pos_listen = env("TIKRO_MODE") == std::optional<std::string>("pos");
    std::string host = env("TIKRO_API_HOST").value_or(pos_listen ? "0.0.0.0" : "127.0.0.1");
    int port = pos_listen ? settings.pos_api_port : port_from_env("TIKRO_API_PORT", 8010);

    api::ApiApplication app(settings);
    app.start();
    auto server = app.make_server();
    int status = run(*server, app.title() + (app.pos_role() ? " API (pos)" : " API (activation)"), host, port);
    app.stop();
    db::dispose_engine();
    return status;
  });
}

int serve_screen() {
  block_stop_signals();
  return guarded("Screen gateway", [] {
    std::string host = env("TIKRO_SCREEN_HOST").value_or("0.0.0.0");
    int port = port_from_env("TIKRO_SCREEN_PORT", 5173);
    api::FrontendGateway gateway(core::bundled_path({"apps", "pos-desktop", "dist"}));
    api::HttpServer server([&gateway](const api::HttpRequest& request) { return gateway.handle(request); });
    int status = run(server, api::kScreenGatewayTitle, host, port);
    db::dispose_engine();
    return status;
  });
}

}  // namespace tikro::launcher
