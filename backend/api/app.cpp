/*
 * Builds the API application and answers its requests. The constructor fills in default options,
 * then registers on one Router the health route, the routers that the role allows (taken from a
 * table), and the screen-file routes. handle() answers a request under the cross-origin rules
 * around router dispatch. admit() asks the router about a request before its body is read and adds
 * cross-origin headers to any refusal. start() must run before the worker exists; stop() and the
 * destructor undo only a worker that start() actually started.
 */
#include "backend/api/app.hpp"

#include "backend/api/cors.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/api/static_files.hpp"
#include "backend/core/paths.hpp"
#include "backend/database/engine.hpp"
#include "backend/startup/startup.hpp"

namespace tikro::api {
namespace {

// One table row: a router's registration function, and whether that router is added only in the
// POS role.
struct RouterEntry {
  void (*register_routes)(Router&);
  bool pos_only;
};

// The routers of the application and the roles that get them.
constexpr RouterEntry kRouters[] = {
    {register_auth_routes, false},      {register_system_routes, false},    {register_setup_routes, false},
    {register_openapi_routes, false},
    {register_bold_routes, true},       {register_ai_routes, true},         {register_products_routes, true},
    {register_inventory_routes, true},  {register_sales_routes, true},      {register_venue_routes, true},
    {register_cash_routes, true},       {register_customers_routes, true},  {register_sync_routes, true},
    {register_personnel_routes, true},  {register_business_routes, true},
    {register_business_figures_routes, true},
};

// is_directory reports errors through `error` rather than throwing, so an unreadable path counts
// as no folder. Only a folder that exists without an assets subfolder stops construction.
void add_screen_routes(Router& router, const std::filesystem::path& folder) {
  std::error_code error;
  bool folder_exists = std::filesystem::is_directory(folder, error);
  std::filesystem::path assets = folder / "assets";
  if (folder_exists && !std::filesystem::is_directory(assets, error)) {
    throw StartupError("the screen folder has no assets folder: " + assets.string());
  }
  // An empty prefix puts these routes at the server root, beside /health and the /api routers.
  auto screen = router.group("");
  if (folder_exists) {
    screen.get("/assets/{path:path}", [assets](RequestContext& ctx) {
      // resolve_inside yields nothing for a path it will not place inside `assets`. That case, a
      // directory and a missing file all answer the same 404.
      auto file = resolve_inside(assets, ctx.path().string("path"));
      std::error_code error;
      if (!file || !std::filesystem::is_regular_file(*file, error)) return HttpResponse::detail(404, "Not Found");
      return file_response(*file);
    });
  }
  // Without the folder the file is missing and the answer is a server error.
  screen.get("/", [folder](RequestContext&) { return file_response(folder / "index.html"); });
}

}  // namespace

// Routers are registered in table order. With pos_role false, only the rows flagged false are
// added (auth, system, setup and openapi), and every other row is skipped.
void register_api_routes(Router& router, bool pos_role) {
  for (const auto& entry : kRouters) {
    if (!entry.pos_only || pos_role) entry.register_routes(router);
  }
}

// The role comparison is exact and case-sensitive, so a tikro_mode of "POS" gives the setup role.
ApiApplication::ApiApplication(const core::Settings& settings, ApiApplicationOptions options)
    : title_(settings.app_name), pos_role_(settings.tikro_mode == "pos"), options_(std::move(options)) {
  // Defaults are filled here so that start() can call prepare_database unconditionally.
  if (options_.screen_folder.empty()) options_.screen_folder = core::bundled_path({"apps", "pos-desktop", "dist"});
  if (!options_.prepare_database) options_.prepare_database = [] { startup::create_db_and_tables(); };

  // The health answer is the same in both roles.
  nlohmann::json health{{"status", "ok"},
                        {"app", settings.app_name},
                        {"mode", settings.database_mode},
                        {"contract", kApiContract}};
  // The health JSON is built once and copied into the handler. Every call returns the same body in
  // both roles.
  router_.group("").get("/health", [health](RequestContext&) { return HttpResponse::json(health); });
  register_api_routes(router_, pos_role_);
  // This runs last and may throw StartupError. The object is then never constructed, and no
  // destructor or stop() runs.
  add_screen_routes(router_, options_.screen_folder);
}

ApiApplication::~ApiApplication() { stop(); }

// The database is prepared first. If it throws, the worker is not started and worker_started_
// stays false.
void ApiApplication::start() {
  options_.prepare_database();
  if (pos_role_ && options_.start_worker) {
    options_.start_worker();
    // The flag is set only after start_worker returns, so a worker whose start threw is never
    // stopped.
    worker_started_ = true;
  }
}

void ApiApplication::stop() {
  if (!worker_started_) return;
  // The flag is cleared before the callback, so an explicit stop() followed by the destructor
  // stops the worker only once.
  worker_started_ = false;
  if (options_.stop_worker) options_.stop_worker();
}

HttpResponse ApiApplication::handle(const HttpRequest& request) const {
  return with_cors(request, [this](const HttpRequest& r) { return router_.dispatch(r); });
}

Admission ApiApplication::admit(const HttpRequest& head) const {
  // Preflights are admitted without asking the router, because handle() answers them through
  // with_cors before any route is matched.
  if (is_preflight(head)) return Admission{};
  Admission admission = router_.admit(head);
  if (admission.refusal) add_cors_headers(head, *admission.refusal);
  return admission;
}

// Each lambda captures `this`, so the returned server must not outlive this application.
std::unique_ptr<HttpServer> ApiApplication::make_server(HttpServerOptions options) const {
  // The store's page caches (up to 32 MiB a connection) of a quiet server.
  if (!options.release_caches_when_quiet) options.release_caches_when_quiet = [] { db::release_idle_engine_memory(); };
  // The third callback puts cross-origin headers on the server's own error answers.
  // add_cors_headers leaves a response alone once it already carries Allow-Origin, so a response
  // that has been through handle() is not changed twice.
  auto server = std::make_unique<HttpServer>([this](const HttpRequest& request) { return handle(request); }, options,
                                             [](const HttpRequest& request, HttpResponse& response) {
                                               add_cors_headers(request, response);
                                             });
  server->set_admitter([this](const HttpRequest& head) { return admit(head); });
  return server;
}

}  // namespace tikro::api
