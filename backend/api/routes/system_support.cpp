// Routes under /api/system: the paired phone, diagnostics and support requests.
#include "backend/api/routes/system_support.hpp"

#include <nlohmann/json.hpp>

#include "backend/api/caller.hpp"
#include "backend/core/deployment.hpp"
#include "backend/core/outbound_calls.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/version.hpp"
#include "backend/schemas/system_support.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/local_status.hpp"
#include "backend/services/mobile_pairing.hpp"
#include "backend/services/setup_service.hpp"
#include "backend/services/support_request.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::api {

// Service error codes of these routes and their HTTP statuses.
const ErrorStatusTable kMobilePairingErrors{
    {std::string(services::kMobilePairingOnlyFromCaja1), 403},
    {std::string(services::kMobilePairingInvalid), 401},
    {std::string(services::kAdmin2faInvalid), 401},
};

// Support errors are raised on the outbound pool after the handler has returned.
// send_support_later therefore looks the status up in this table directly, as well as the router
// using it.
const ErrorStatusTable kSystemSupportErrors{
    {std::string(services::kDataConsentRequired), 400},
    {std::string(services::kInvalidContactEmail), 400},
    {std::string(services::kNimbraSupportUnreachable), 502},
    {std::string(services::kNimbraSupportRejected), 502},
    {std::string(services::kNimbraSupportMailFailed), 502},
    {std::string(services::kPosRestartInProgress), 409},
};

namespace {

using nlohmann::json;

// This message is answered with ok false and status 200 when no restarter is available.
constexpr const char* kRestartUnavailable = "El reinicio del POS no esta disponible en este equipo.";

constexpr const char* kHtml = "text/html; charset=utf-8";

// This page is served with 401 when the QR key is not authorized.
constexpr const char* kPairingRefusedPage =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Tikro Sendo</title></head>"
    "<body><h1>Vinculo no valido</h1>"
    "<p>Este QR fue revocado, expiro o Tikro Sendo no esta habilitado para esta tienda.</p></body></html>";

// This page is served with 200 when the key is valid, and it carries no credential.
constexpr const char* kPairingOpenPage =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Vincular Tikro Sendo</title>"
    "</head><body><h1>Abre este vinculo desde TIKRO Pulso</h1>"
    "<p>Tikro Sendo esta listo, pero la vinculacion directa no se entrega al navegador.</p>"
    "<p>Escanea el QR con la app TIKRO Pulso para completar la conexion de forma guiada.</p></body></html>";

// A claim that is missing or is not a string reads as the empty string.
std::string text_claim(const json& claims, const char* name) {
  auto it = claims.find(name);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The details are gathered again on every request: the program version, device name, local IP and
// database mode.
services::SupportTechnicalInfo technical_info(const SystemSupportConfig& config) {
  const auto network = services::network_info(config.address_probe);
  return {core::kProgramVersion, network.device_name, network.local_ip, core::settings().database_mode};
}

// Sends the form on the outbound pool; the connection waits there.
HttpResponse send_support_later(const SystemSupportConfig& config, std::string cloud_url,
                                services::SupportForm form) {
  // The HTTP client, URL and form are moved into the task, so nothing refers back to the request
  // once it returns.
  auto answer = std::make_shared<DeferredAnswer>();
  core::run_outbound([answer, http = config.http, cloud_url = std::move(cloud_url), form = std::move(form)] {
    try {
      services::send_support_form(*http, cloud_url, form);
      answer->complete(HttpResponse::json(system_action_read(true, services::kSupportSentMessage)));
    } catch (const core::ServiceError& refusal) {
      // A service refusal is answered with the status from kSystemSupportErrors and its code as
      // the detail.
      answer->complete(HttpResponse::detail(kSystemSupportErrors.at(refusal.code()), refusal.code()));
    } catch (const std::exception& error) {
      core::log_outbound_failure("support request", error.what());
      // Any other failure is logged and answered 500, so the connection never waits forever.
      answer->complete(HttpResponse::detail(500, "Internal Server Error"));
    }
  });
  return HttpResponse::later(answer);
}

}  // namespace

SystemSupportConfig system_support_config() {
  SystemSupportConfig config;
  config.cloud_client_secret = core::settings().nimbra_tikro_client_secret;
  config.support_desk_email = std::string(core::kSupportDeskEmail);
  // The restarter points at the process-wide program restarter, which /restart-pos checks before
  // each use.
  config.restarter = &services::program_restarter();
  return config;
}

void register_mobile_pairing_routes(Router& router, const SystemSupportConfig& config) {
  // This group has no default access rule, so opening and verifying a pairing need no login. Only
  // the GET and POST of /mobile-pairing set the administrator rule.
  auto pairing = router.group("/api/system", kMobilePairingErrors);
  const auto probe = config.address_probe;

  pairing.get(
      "/mobile-pairing",
      [probe](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        // enabled is always true in this answer; linked comes from the pairing service.
        return HttpResponse::json({{"enabled", true}, {"linked", services::MobilePairingService(ctx.db(), probe).linked()}});
      },
      {.access = roles_rule({kStoreAdminRole})});

  pairing.post(
      "/mobile-pairing",
      [probe](RequestContext& ctx) {
        const auto caller = require_roles(ctx, {kStoreAdminRole});
        // The caller counts as a phone when its session_source and cash_register claims say so.
        // Either claim reads as empty when absent.
        const bool from_phone = services::is_phone_caller(text_claim(caller.claims, "session_source"),
                                                          text_claim(caller.claims, "cash_register"));
        auto offer = services::MobilePairingService(ctx.db(), probe).create(from_phone);
        // The offer is serialized as text and sent with the JSON content type.
        return HttpResponse::text(mobile_pairing_create_text(offer), 200, "application/json");
      },
      {.access = roles_rule({kStoreAdminRole})});

  // Never consumes the key and never hands a credential to a browser.
  pairing.get(
      "/mobile-pairing/open",
      [probe](RequestContext& ctx) {
        // The key is only checked here, never consumed, so the same QR can still be verified later
        // from the app.
        if (!services::MobilePairingService(ctx.db(), probe).key_authorized(ctx.query().string("key"))) {
          return HttpResponse::text(kPairingRefusedPage, 401, kHtml);
        }
        return HttpResponse::text(kPairingOpenPage, 200, kHtml);
      },
      {.query = &kMobilePairingOpenQuery});

  pairing.post(
      "/mobile-pairing/verify",
      [probe](RequestContext& ctx) {
        // The pairing key and administrator code are checked together. Refusals map through
        // kMobilePairingErrors to 401 or 403.
        auto grant = services::MobilePairingService(ctx.db(), probe)
                         .verify(ctx.body().string("pairing_key"), ctx.body().string("admin_code"));
        return HttpResponse::json(mobile_pairing_verify_read(grant));
      },
      {.body = &kMobilePairingVerify});
}

void register_system_support_routes(Router& router, const SystemSupportConfig& config) {
  auto system = router.group("/api/system", kSystemSupportErrors);
  // The configuration is copied once into a shared const object. Every handler and outbound task
  // holds it, so it outlives the caller's reference.
  auto shared = std::make_shared<const SystemSupportConfig>(config);

  system.get("/network", [shared](RequestContext&) {
    // The network details are answered without a login and without the database.
    return HttpResponse::json(services::network_info_json(services::network_info(shared->address_probe)));
  });

  system.get(
      "/local-status",
      [shared](RequestContext& ctx) {
        const auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // The status is read inside the request's transaction, and that transaction is then rolled
        // back. The status lives on the heap so the outbound task can fill in its printer field.
        auto status = std::make_shared<services::LocalSystemStatus>(
            services::read_local_status(ctx.db(), caller.store_id, core::settings(), shared->address_probe));
        ctx.db().rollback();
        // The printers are asked off the request thread.
        auto answer = std::make_shared<DeferredAnswer>();
        core::run_outbound([answer, status, shared] {
          try {
            status->printer = shared->check_printers();
          } catch (const std::exception& error) {
            core::log_outbound_failure("printer check", error.what());
            // If the printer check fails, an empty printer result is used so the status is still
            // answered.
            status->printer = services::PrinterCheck{};
          }
          answer->complete(HttpResponse::json(services::local_status_json(*status)));
        });
        return HttpResponse::later(answer);
      },
      {.access = roles_rule({kStoreAdminRole, kOperatorRole})});

  // Its failures are answers too: `ok` false with the failure's code.
  system.post(
      "/nimbra-test",
      [shared](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        auto cloud = services::store_cloud_client(ctx.db(), shared->cloud_client_secret, shared->http);
        // The client is built from the store settings first, and the transaction ends before the
        // network call.
        ctx.db().rollback();
        auto answer = std::make_shared<DeferredAnswer>();
        core::run_outbound([answer, cloud = std::move(cloud)] {
          json result;
          try {
            result = system_action_read(true, cloud.check_connection());
          } catch (const core::ServiceError& failure) {
            result = system_action_read(false, failure.code());
          } catch (const std::exception& error) {
            core::log_outbound_failure("cloud connection test", error.what());
            // A failure that is not a service refusal is reported as the code
            // nimbra_api_unreachable, with status 200.
            result = system_action_read(false, "nimbra_api_unreachable");
          }
          answer->complete(HttpResponse::json(result));
        });
        return HttpResponse::later(answer);
      },
      {.access = roles_rule({kStoreAdminRole})});

  system.post(
      "/restart-pos",
      [shared](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        // A missing or disabled restarter is answered with status 200 and ok false, not an error
        // status.
        if (shared->restarter == nullptr || !shared->restarter->enabled()) {
          return HttpResponse::json(system_action_read(false, kRestartUnavailable));
        }
        // The restart is only requested here; the answer is returned at once.
        shared->restarter->request();
        return HttpResponse::json(system_action_read(true, services::kPosRestartRequested));
      },
      {.access = roles_rule({kStoreAdminRole})});

  system.post(
      "/public-support-request",
      [shared](RequestContext& ctx) {
        // The public form needs no login. Its technical details are taken from this machine.
        auto form = services::public_support_form(public_support_request(ctx.body()), technical_info(*shared));
        // The cloud address is read before the rollback, because the send runs after the
        // transaction has ended.
        std::string cloud_url = services::SystemSettingsService(ctx.db()).nimbra_api_url();
        ctx.db().rollback();
        return send_support_later(*shared, std::move(cloud_url), std::move(form));
      },
      {.body = &kPublicSupportRequestCreate});

  system.post(
      "/support-request",
      [shared](RequestContext& ctx) {
        const auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // Besides the parsed body, the raw request body and the support desk's email go into the
        // staff form for the caller's user id.
        auto form = services::staff_support_form(ctx.db(), caller.id,
                                                 staff_support_request(ctx.body(), ctx.request().body),
                                                 technical_info(*shared), shared->support_desk_email);
        std::string cloud_url = services::SystemSettingsService(ctx.db()).nimbra_api_url();
        ctx.db().rollback();
        return send_support_later(*shared, std::move(cloud_url), std::move(form));
      },
      {.body = &kSupportRequestCreate, .access = roles_rule({kStoreAdminRole, kOperatorRole})});
}

}  // namespace tikro::api
