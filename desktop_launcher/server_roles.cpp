#include "desktop_launcher/server_roles.hpp"

#include <malloc.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/api/app.hpp"
#include "backend/api/frontend_gateway.hpp"
#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/engine.hpp"
#include "backend/services/program_restart.hpp"
#include "desktop_launcher/child_servers.hpp"
#include "desktop_launcher/environment_overrides.hpp"
#include "desktop_launcher/stop_signals.hpp"

namespace tikro::launcher {
namespace {

constexpr int kApiMallocArenas = 4;

class StopOnSignal {
 public:
  explicit StopOnSignal(api::HttpServer& server)
      : watcher_([this, &server] {
          bool stopping = false;
          while (!finished_) {
            if (auto signal = wait_for_stop_signal(std::chrono::milliseconds(100))) {
              if (!stopping) core::log_info("stopping on signal " + std::to_string(*signal));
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

// The launcher's page key, when it announced one on standard input: read
// (at most a short line, for at most two seconds), offered to the database
// layer, and the announcement removed so that programs started from here do
// not wait for one.
void take_page_key_from_launcher() {
  if (env_text(kPageKeyOnInput) != std::optional<std::string>("1")) return;
  ::unsetenv(kPageKeyOnInput);
  std::string text;
  char buffer[128];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (text.size() < 256) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&input, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  db::offer_page_key(std::move(text));
}

}  // namespace

int serve_api() {
  // Few allocator arenas for the many request threads: memory freed by one
  // thread is found again by the others instead of growing arena after arena.
  ::mallopt(M_ARENA_MAX, kApiMallocArenas);
  block_stop_signals();
  take_page_key_from_launcher();
  return guarded("API server", [] {
    const core::Settings& settings = core::settings();
    bool pos_listen = env_text("TIKRO_MODE") == std::optional<std::string>("pos");
    std::string host = env_text("TIKRO_API_HOST").value_or(pos_listen ? "0.0.0.0" : "127.0.0.1");
    int port = pos_listen ? settings.pos_api_port : env_port("TIKRO_API_PORT", 8010);

    api::ApiApplication app(settings);
    services::program_restarter().enable();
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
  take_page_key_from_launcher();
  return guarded("Screen gateway", [] {
    std::string host = env_text("TIKRO_SCREEN_HOST").value_or("0.0.0.0");
    int port = env_port("TIKRO_SCREEN_PORT", 5173);
    api::FrontendGateway gateway(core::bundled_path({"apps", "pos-desktop", "dist"}));
    api::HttpServer server([&gateway](const api::HttpRequest& request) { return gateway.handle(request); });
    int status = run(server, api::kScreenGatewayTitle, host, port);
    db::dispose_engine();
    return status;
  });
}

}  // namespace tikro::launcher
