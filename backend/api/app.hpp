#pragma once
// The API application: the JSON API under /api/... in one of two roles, its
// health answer, the screen files on the API port, and the cross-origin
// rules (cors.hpp).
//
// Role: POS when the tikro_mode setting is exactly "pos" (every router);
// otherwise setup (only /api/auth, /api/system and /api/setup). Routers are
// fixed at construction; a change of role means another server process.
//
// Screen files: when the screen folder exists, GET /assets/{path} serves its
// "assets" subfolder and GET / its index.html. A missing folder leaves out
// /assets, and GET / then fails with a server error; a folder without
// "assets" refuses to start (StartupError).
//
// Start-up order (start()): bring the database to the current schema, then,
// in the POS role only, start the background worker; stop() stops the worker.
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/api/http_server.hpp"
#include "backend/api/request.hpp"
#include "backend/api/router.hpp"
#include "backend/core/settings.hpp"

namespace tikro::api {

inline constexpr const char* kApiVersionText = "0.1.0";
inline constexpr const char* kApiContract = "tikro-brio-pos-2026-06-products-v2";

// Adds the routers of the role to `router`: every one in the POS role, else
// only /api/auth, /api/system and /api/setup.
void register_api_routes(Router& router, bool pos_role);

class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ApiApplicationOptions {
  std::filesystem::path screen_folder{};  // empty: bundled apps/pos-desktop/dist
  // Start-up step 1: bring the database to the current schema and seed it
  // (empty: startup::create_db_and_tables on the process engine).
  std::function<void()> prepare_database{};
  // The background worker of the POS role (card payment reconciliation).
  std::function<void()> start_worker{};
  std::function<void()> stop_worker{};
};

class ApiApplication {
 public:
  // Throws StartupError when the screen folder exists without "assets".
  ApiApplication(const core::Settings& settings, ApiApplicationOptions options = {});
  ~ApiApplication();
  ApiApplication(const ApiApplication&) = delete;
  ApiApplication& operator=(const ApiApplication&) = delete;

  const std::string& title() const { return title_; }
  bool pos_role() const { return pos_role_; }
  Router& router() { return router_; }

  void start();
  void stop();

  // Cross-origin rules, then the routers.
  HttpResponse handle(const HttpRequest& request) const;
  // The routers' decision on a request before its body is read (a refusal
  // carries the cross-origin headers).
  Admission admit(const HttpRequest& head) const;
  // An HTTP server over handle() and admit(), whose own error answers carry
  // the cross-origin headers too.
  std::unique_ptr<HttpServer> make_server(HttpServerOptions options = {}) const;

 private:
  std::string title_;
  bool pos_role_;
  ApiApplicationOptions options_;
  Router router_;
  bool worker_started_ = false;
};

}  // namespace tikro::api
