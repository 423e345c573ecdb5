// Routes under /api/setup.
#include "backend/api/routes/setup.hpp"

#include <memory>

#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/error.hpp"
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
    {kActivationPanelLocalOnly, 403},
};

namespace {

using nlohmann::json;

// Body of the first administrator's registration. username defaults to kDefaultStoreAdminUsername,
// and email may be absent or null. tax_rate must lie between 0 and 1 with at most four decimal
// places and defaults to "0.19"; "1.5" or "0.12345" is refused.
const RecordSchema kStoreAdminRegistrationRequest{
    "StoreAdminRegistrationRequest",
    {
        string_field("full_name").min_length(3),
        string_field("username").optional(services::kDefaultStoreAdminUsername).min_length(3),
        string_field("email").optional().nullable(),
        string_field("password").min_length(8),
        bool_field("two_factor_enabled").optional(false),
        bool_field("charges_tax").optional(false),
        decimal_field("tax_rate").ge("0").le("1").decimal_places(4).optional("0.19"),
    }};

// The only check on the address is a length of at least 10 characters; its format is not checked
// here.
const RecordSchema kNimbraApiConfigUpdate{"NimbraApiConfigUpdate", {string_field("nimbra_api_url").min_length(10)}};

// The connection check takes an empty JSON object; what it holds is ignored.
const RecordSchema kEmptyRequest{"SetupConnectionCheckRequest", {}};

// Admits a loopback address or localhost. Any other peer is refused with
// kActivationPanelLocalOnly, which the table answers as 403.
void local_only(const HttpRequest& request) {
  if (!is_local_peer(request.remote_addr, LocalPeerRule::kLoopbackAddressesOrLocalhost)) {
    core::refuse(kActivationPanelLocalOnly);
  }
}

// An absent value becomes JSON null instead of a missing key, so every key is always present in
// the answer.
json optional_json(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

json status_json(const services::StoreAdminStatus& status) {
  // The store id follows the same rule: an absent id is sent as null.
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

json cloud_address_json(const services::CloudAddress& address) {
  // configured is sent alongside the address, which is null when none is stored.
  return json{{"configured", address.configured}, {"nimbra_api_url", optional_json(address.nimbra_api_url)}};
}

// The schema fills its defaults before this runs, so username, two_factor_enabled, charges_tax and
// tax_rate can be read even when the client omitted them.
services::StoreAdminRegistration registration_from(const Record& body) {
  services::StoreAdminRegistration request;
  request.full_name = body.string("full_name");
  request.username = body.string("username");
  request.email = body.optional_string("email");
  request.password = body.string("password");
  request.two_factor_enabled = body.boolean("two_factor_enabled");
  // The tax flag and the rate travel together as the sale tax.
  request.sale_tax = {body.boolean("charges_tax"), body.decimal("tax_rate")};
  return request;
}

}  // namespace

// The config sits behind a shared pointer, so each handler holds a copy of the pointer and the
// config outlives this function.
void register_setup_routes(Router& router, SetupRoutesConfig config) {
  auto shared = std::make_shared<const SetupRoutesConfig>(std::move(config));
  // Only the exact mode "pos" counts as the POS role.
  const bool pos_role = shared->tikro_mode == "pos";
  // On the POS role any peer passes this guard; otherwise the peer must be local. Registration and
  // the cloud address routes use local_only directly, so they stay local in either role.
  std::function<void(const HttpRequest&)> setup_access = [pos_role](const HttpRequest& request) {
    if (!pos_role) local_only(request);
  };
  auto setup = router.group("/api/setup", kSetupErrors);
  // One connection check is shared by all requests of this router. The PUT clears it after a new
  // address is stored.
  auto connection_checks = std::make_shared<services::SharedConnectionCheck>();

  setup.get(
      "/store-admin-status",
      [shared](RequestContext& ctx) {
        return HttpResponse::json(status_json(services::read_store_admin_status(ctx.db(), shared->recovery_marker)));
      },
      {.guard = setup_access});

  setup.post(
      "/register-store-admin",
      [shared](RequestContext& ctx) {
        // The body was checked against kStoreAdminRegistrationRequest, and the guard already
        // limited the route to local peers.
        auto registered = services::register_store_admin(ctx.db(), registration_from(ctx.body()));
        // The switch happens only when the mode calls for it and a switch callback was configured.
        // The callback receives the POS API port and is called before the answer is returned.
        if (services::switches_to_pos_role(shared->tikro_mode) && shared->switch_to_pos_role) {
          shared->switch_to_pos_role(shared->pos_api_port);
        }
        // The answer carries the registration's security code and QR code to the client that
        // registered.
        return HttpResponse::json(json{{"registered", true},
                                       {"username", registered.username},
                                       {"security_code", registered.security_code},
                                       {"qr_code", registered.qr_code},
                                       {"message", registered.message}});
      },
      {.body = &kStoreAdminRegistrationRequest, .guard = local_only});

  setup.get(
      "/nimbra-api",
      [](RequestContext& ctx) { return HttpResponse::json(cloud_address_json(services::read_cloud_address(ctx.db()))); },
      {.guard = local_only});

  // The body is read by hand, after the login: a caller without one learns
  // nothing from validation errors.
  setup.put(
      "/nimbra-api",
      [pos_role, connection_checks](RequestContext& ctx) {
        // On the POS role the login is checked before the body is read. The guard still limits the
        // route to local peers in both roles.
        if (pos_role) require_roles(ctx, {kStoreAdminRole});
        std::vector<ValidationIssue> issues;
        // Every problem in the body is collected in issues and thrown together as one
        // ValidationError.
        auto body = check_body(kNimbraApiConfigUpdate, ctx.request().body, ctx.request().header("Content-Type"),
                               true, issues);
        if (!body) throw ValidationError(std::move(issues));
        // After storing the new address, the route answers with the address as it was stored.
        auto stored = services::store_cloud_address(ctx.db(), body->string("nimbra_api_url"));
        connection_checks->forget();
        return HttpResponse::json(cloud_address_json(stored));
      },
      {.guard = local_only, .access = pos_role ? roles_rule({kStoreAdminRole}) : AccessRule{}});

  setup.post(
      "/sync-connection",
      [shared, connection_checks](RequestContext& ctx) {
        // The cloud client is built from the stored address while the request's transaction is
        // still open.
        auto cloud = services::store_cloud_client(ctx.db(), shared->cloud_client_secret, shared->http);
        // No lock is held while the cloud is asked, and no request thread waits.
        ctx.db().rollback();
        // The deferred answer is shared with the callback. HttpResponse::later returns at once,
        // and the answer completes when the check calls back.
        auto answer = std::make_shared<DeferredAnswer>();
        // shared->updates is dereferenced here, so the config must hold a non-null update service.
        // The default wiring supplies UpdateService::instance().
        connection_checks->run(std::move(cloud), *shared->updates, [answer](const services::SetupConnectionCheck& check) {
          answer->complete(HttpResponse::json(json{{"connected", check.connected},
                                                   {"message", check.message},
                                                   {"update_available", check.update_available},
                                                   {"update_mandatory", check.update_mandatory},
                                                   {"latest_version", optional_json(check.latest_version)}}));
        });
        return HttpResponse::later(answer);
      },
      {.body = &kEmptyRequest, .guard = setup_access});
}

// The default wiring takes the mode, the port and the client secret from the settings, and also
// sets the recovery marker path, the update service and the scheduled POS-role switch.
void register_setup_routes(Router& router) {
  const core::Settings& settings = core::settings();
  SetupRoutesConfig config;
  config.tikro_mode = settings.tikro_mode;
  config.pos_api_port = settings.pos_api_port;
  config.recovery_marker = core::recovery_marker_path();
  config.cloud_client_secret = settings.nimbra_tikro_client_secret;
  config.updates = &services::UpdateService::instance();
  // The switch is scheduled rather than run inline by whatever services::schedule_pos_role_switch
  // does.
  config.switch_to_pos_role = services::schedule_pos_role_switch;
  register_setup_routes(router, std::move(config));
}

}  // namespace tikro::api
