// Routes under /api/setup.
#include "backend/api/routes/setup.hpp"

#include <memory>

#include "backend/api/routes/routes.hpp"
#include "backend/core/recovery_marker.hpp"
#include "backend/core/settings.hpp"
#include "backend/services/pos_role_switch.hpp"
#include "backend/services/setup_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSetupErrors{
    {services::kStoreAdminAlreadyRegistered, 409},
    {services::kUserOrEmailAlreadyExists, 409},
    {services::kStoreAdminRoleMissing, 500},
};

namespace {

using nlohmann::json;

const RecordSchema kStoreAdminRegistrationRequest{
    "StoreAdminRegistrationRequest",
    {
        string_field("full_name").min_length(3),
        string_field("username").optional(services::kDefaultStoreAdminUsername).min_length(3),
        string_field("email").optional().nullable(),
        string_field("password").min_length(8),
        bool_field("two_factor_enabled").optional(false),
    }};

// The connection check takes an empty JSON object; what it holds is ignored.
const RecordSchema kEmptyRequest{"SetupConnectionCheckRequest", {}};

void local_only(const HttpRequest& request) {
  if (!is_local_peer(request.remote_addr)) throw HttpError(403, kActivationPanelLocalOnly);
}

json optional_json(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

json status_json(const services::StoreAdminStatus& status) {
  return json{
      {"admin_registered", status.admin_registered},
      {"local_recovery_required", status.recovery.required},
      {"local_recovery_message", optional_json(status.recovery.message)},
      {"store_id", status.store_id ? json(*status.store_id) : json(nullptr)},
      {"username", optional_json(status.username)},
      {"nit", optional_json(status.nit)},
      {"nombre_tienda", optional_json(status.nombre_tienda)},
      {"direccion", optional_json(status.direccion)},
  };
}

services::StoreAdminRegistration registration_from(const Record& body) {
  services::StoreAdminRegistration request;
  request.full_name = body.string("full_name");
  request.username = body.string("username");
  request.email = body.optional_string("email");
  request.password = body.string("password");
  request.two_factor_enabled = body.boolean("two_factor_enabled");
  return request;
}

}  // namespace

bool is_local_peer(std::string_view remote_addr) {
  return remote_addr == "127.0.0.1" || remote_addr == "::1" || remote_addr == "localhost";
}

void register_setup_routes(Router& router, SetupRoutesConfig config) {
  auto shared = std::make_shared<const SetupRoutesConfig>(std::move(config));
  const bool pos_role = shared->tikro_mode == "pos";
  std::function<void(const HttpRequest&)> setup_access = [pos_role](const HttpRequest& request) {
    if (!pos_role) local_only(request);
  };
  auto setup = router.group("/api/setup", kSetupErrors);

  setup.get(
      "/store-admin-status",
      [shared](RequestContext& ctx) {
        return HttpResponse::json(status_json(services::read_store_admin_status(ctx.db(), shared->recovery_marker)));
      },
      {.guard = setup_access});

  setup.post(
      "/register-store-admin",
      [shared](RequestContext& ctx) {
        auto registered = services::register_store_admin(ctx.db(), registration_from(ctx.body()));
        if (services::switches_to_pos_role(shared->tikro_mode) && shared->switch_to_pos_role) {
          shared->switch_to_pos_role(shared->pos_api_port);
        }
        return HttpResponse::json(json{{"registered", true},
                                       {"username", registered.username},
                                       {"security_code", registered.security_code},
                                       {"qr_code", registered.qr_code},
                                       {"message", registered.message}});
      },
      {.body = &kStoreAdminRegistrationRequest, .guard = local_only});

  setup.post(
      "/sync-connection",
      [shared](RequestContext&) {
        auto check = services::check_setup_connection(shared->cloud_client(), *shared->updates);
        return HttpResponse::json(json{{"connected", check.connected},
                                       {"message", check.message},
                                       {"update_available", check.update_available},
                                       {"update_mandatory", check.update_mandatory},
                                       {"latest_version", optional_json(check.latest_version)}});
      },
      {.body = &kEmptyRequest, .guard = setup_access});
}

void register_setup_routes(Router& router) {
  const core::Settings& settings = core::settings();
  SetupRoutesConfig config;
  config.tikro_mode = settings.tikro_mode;
  config.pos_api_port = settings.pos_api_port;
  config.recovery_marker = core::recovery_marker_path();
  config.cloud_client = [] {
    // The store's own cloud address arrives with the system settings; until
    // then the deployment's.
    const core::Settings& current = core::settings();
    return services::NimbraApiClient({current.nimbra_sync_url, current.nimbra_tikro_client_secret});
  };
  config.updates = &services::UpdateService::instance();
  config.switch_to_pos_role = services::schedule_pos_role_switch;
  register_setup_routes(router, std::move(config));
}

}  // namespace tikro::api
