// Routes under /api/system.
#include "backend/api/routes/system.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "backend/api/caller.hpp"
#include "backend/api/local_peer.hpp"
#include "backend/api/print_answer.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/api/routes/system_support.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/type_name.hpp"
#include "backend/schemas/printer_settings.hpp"
#include "backend/schemas/system_settings.hpp"
#include "backend/schemas/system_support.hpp"
#include "backend/services/last_backup.hpp"
#include "backend/services/official_backup.hpp"
#include "backend/services/printer_connection.hpp"
#include "backend/services/printer_service.hpp"
#include "backend/services/setup_service.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSystemErrors{
    {std::string(services::kStoreNotAuthorized), 403},
    {std::string(services::kCloseTableAccountsFirst), 409},
    {std::string(services::kPrinterHostInvalid), 400},
    {std::string(services::kPrinterDeviceInvalid), 400},
    {std::string(services::kPrinterQueueInvalid), 400},
    {std::string(services::kPrinterPaperInvalid), 400},
    {std::string(services::kPrinterUnavailable), 502},
};

// ---- Settings the store administrator edits ---------------------------------

namespace {

// The stored text goes through the service's normalization before it is parsed as a decimal, and
// the fraction is then dropped. A normalized "150.75" is answered as 150. GET and PUT both answer
// through this, so they always show the same shape.
nlohmann::json credit_settings_read(const std::string& stored) {
  return {{"max_debt", core::Decimal::from_string(services::normalize_credit_max_debt(stored)).to_int64_truncated()}};
}

}  // namespace

// Every route here joins a group whose default access is the store administrator and whose service
// error codes map through kSystemErrors. Handlers also call require_roles, which gives them the
// caller's identity for the store-keyed settings.
void register_system_settings_routes(Router& router) {
  auto system = router.group("/api/system", kSystemErrors, roles_rule({kStoreAdminRole}));

  system.get("/currency", [](RequestContext& ctx) {
    // The currency is read without any caller identity: it is not keyed by the caller's store.
    return HttpResponse::json({{"currency", services::SystemSettingsService(ctx.db()).store_currency()}});
  });
  system.put(
      "/currency",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        // The answer echoes row.value, the value the service stored, rather than the raw body
        // text.
        auto row = services::SystemSettingsService(ctx.db()).set_store_currency(ctx.body().string("currency"));
        return HttpResponse::json({{"currency", row.value}});
      },
      {.body = &kStoreCurrencyUpdate});

  // The caller's own store; a caller without one is refused.
  system.get("/business-mode", [](RequestContext& ctx) {
    // Operators may read the mode as well; only the store administrator may change it.
    auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    services::SystemSettingsService settings(ctx.db());
    // authorized_store resolves the caller's store_id into the store whose mode is read.
    return HttpResponse::json({{"mode", settings.business_mode(settings.authorized_store(caller.store_id))}});
  });
  system.put(
      "/business-mode",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        const std::string mode = ctx.body().string("mode");
        // This writes to the caller's store_id directly. If the service refuses, the error table
        // chooses the status, for example 409 for the close-table-accounts code. On success, the
        // requested mode is echoed without being read back.
        services::SystemSettingsService(ctx.db()).set_business_mode(caller.store_id, mode);
        return HttpResponse::json({{"mode", mode}});
      },
      {.body = &kBusinessModeSettings});

  system.get("/credit-settings", [](RequestContext& ctx) {
    return HttpResponse::json(credit_settings_read(services::SystemSettingsService(ctx.db()).credit_max_debt()));
  });
  system.put(
      "/credit-settings",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        // The integer is stored as decimal text. For example, 500 becomes "500" and is answered as
        // 500 after the same normalization the GET uses.
        auto row = services::SystemSettingsService(ctx.db()).set_credit_max_debt(
            std::to_string(ctx.body().integer("max_debt")));
        return HttpResponse::json(credit_settings_read(row.value));
      },
      {.body = &kCreditSettingsUpdate});

  // How the counter charges IVA: every register and the phone read it here.
  system.get("/tax-settings", [](RequestContext& ctx) {
    return HttpResponse::json(sale_tax_settings_read(services::SystemSettingsService(ctx.db()).sale_tax()));
  });
  system.put(
      "/tax-settings",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        // The body is parsed into the service's tax settings. The answer shows what was saved, not
        // what was sent.
        auto saved = services::SystemSettingsService(ctx.db()).set_sale_tax(sale_tax_settings_update(ctx.body()));
        return HttpResponse::json(sale_tax_settings_read(saved));
      },
      {.body = &kSaleTaxSettingsUpdate});

  system.get("/counter-settings", [](RequestContext& ctx) {
    return HttpResponse::json(
        {{"sell_without_register", services::SystemSettingsService(ctx.db()).sell_without_register()}});
  });
  system.put(
      "/counter-settings",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        services::SystemSettingsService settings(ctx.db());
        settings.set_sell_without_register(ctx.body().boolean("sell_without_register"));
        // The flag is read back after the write, so the answer reflects the stored value.
        return HttpResponse::json({{"sell_without_register", settings.sell_without_register()}});
      },
      {.body = &kCounterSettingsUpdate});

  system.get("/receipt-parameters", [](RequestContext& ctx) {
    return HttpResponse::json(receipt_parameters_read(services::SystemSettingsService(ctx.db()).receipt_parameters()));
  });
  // A full replacement: fields left out are written with their defaults.
  system.put(
      "/receipt-parameters",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        // The parsed body replaces every receipt parameter. The answer is built from the saved
        // record.
        auto saved = services::SystemSettingsService(ctx.db()).set_receipt_parameters(
            receipt_parameters_update(ctx.body()));
        return HttpResponse::json(receipt_parameters_read(saved));
      },
      {.body = &kReceiptParametersUpdate});

  // The store's receipt printer: the administrator's own store.
  system.get("/printer", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole});
    // The printer settings are keyed by the store that authorized_store resolves for the
    // administrator.
    const std::int64_t store = services::SystemSettingsService(ctx.db()).authorized_store(caller.store_id);
    return HttpResponse::json(printer_settings_read(services::read_printer_settings(ctx.db(), store)));
  });
  system.put(
      "/printer",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        const std::int64_t store = services::SystemSettingsService(ctx.db()).authorized_store(caller.store_id);
        // Saving validates the host, device, queue and paper. Refusals map to 400 through
        // kSystemErrors.
        return HttpResponse::json(printer_settings_read(
            services::save_printer_settings(ctx.db(), store, printer_settings_update(ctx.body()))));
      },
      {.body = &kPrinterSettingsUpdate});
  // Whether the printer answers now, for the local status.
  system.get("/printer/status", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole});
    const std::int64_t store = services::SystemSettingsService(ctx.db()).authorized_store(caller.store_id);
    // The answer is shared with the status callback so that it outlives this handler. The request
    // returns at once with a pending response, and the callback completes it when the printer
    // replies.
    auto answer = std::make_shared<DeferredAnswer>();
    services::printer_status(ctx.db(), store, [answer](nlohmann::json status) {
      answer->complete(HttpResponse::json(status));
    });
    return HttpResponse::later(answer);
  });
  system.post("/printer/test", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole});
    const std::int64_t store = services::SystemSettingsService(ctx.db()).authorized_store(caller.store_id);
    // The test page job is handed to print_later with kSystemErrors, so a printer failure such as
    // kPrinterUnavailable reaches the client as 502.
    return print_later(services::test_page_job(ctx.db(), store), kSystemErrors);
  });
}

// ---- Updates -----------------------------------------------------------------

namespace {

// Without ?force= the check runs with force false.
const RecordSchema kUpdateStatusQuery{"UpdateStatusQuery", {bool_field("force").optional(false)}};

constexpr const char* kUpdateStartNotAllowed = "update_start_not_allowed";

// Starting an update makes this machine download and run a program: only
// this machine itself or the store administrator may ask for it, never
// anyone else on the network.
void require_update_starter(RequestContext& ctx) {
  // The checks run in this order. A loopback peer passes without a login. A caller sending an
  // Authorization header must be the store administrator, and require_roles throws otherwise.
  // Anyone else gets the update_start_not_allowed code, which kUpdateErrors answers with 403.
  if (is_local_peer(ctx.request().remote_addr, LocalPeerRule::kLoopbackAddresses)) return;
  if (ctx.request().has_header("Authorization")) {
    require_roles(ctx, {kStoreAdminRole});
    return;
  }
  core::refuse(kUpdateStartNotAllowed);
}

const ErrorStatusTable kUpdateErrors{
    {kUpdateStartNotAllowed, 403},
};

}  // namespace

void register_system_update_routes(Router& router, services::UpdateService& updates) {
  // This group has no default access rule, so the status check needs no login. Only the start is
  // guarded, through require_update_starter.
  auto system = router.group("/api/system", kUpdateErrors);
  system.get(
      "/update-status",
      [&updates](RequestContext& ctx) {
        // The manifest is read on the outbound pool; no request thread waits.
        auto answer = std::make_shared<DeferredAnswer>();
        // The callback serializes the status and completes the deferred answer on whichever thread
        // the check finishes.
        updates.check_async(ctx.query().boolean("force"), [answer](const services::UpdateStatus& status) {
          answer->complete(HttpResponse::json(nlohmann::json(services::update_status_read_json(status))));
        });
        return HttpResponse::later(answer);
      },
      {.query = &kUpdateStatusQuery});
  system.post("/update-system", [&updates](RequestContext& ctx) {
    require_update_starter(ctx);
    // Starting reads the manifest first (up to 8 s): not on a request thread.
    auto answer = std::make_shared<DeferredAnswer>();
    // The detached thread holds a reference to updates, so that service must outlive it.
    // register_system_routes passes the process-wide instance. Every exception is caught, so the
    // thread never ends without completing the answer.
    std::thread([&updates, answer] {
      try {
        answer->complete(HttpResponse::json(nlohmann::json(services::update_status_read_json(updates.start_apply()))));
      } catch (const std::exception& error) {
        log_unexpected_failure("POST", "/api/system/update-system", error.what());
        // An unexpected failure is logged and answered 500, which matches the router's generic
        // answer.
        answer->complete(HttpResponse::json({{"detail", "Internal Server Error"}}, 500));
      }
    }).detach();
    return HttpResponse::later(answer);
  });
}

// ---- The official backup ------------------------------------------------------

namespace {

// The name of an error's kind without its namespaces, for the generic
// failure's message.
std::string error_kind(const std::exception& error) {
  // Only the last component after "::" is kept. For example, "a::b::Failure" yields "Failure", and
  // a name without "::" is returned whole.
  const std::string text = core::exception_type_name(error);
  auto colon = text.rfind("::");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

// Records the attempt for the backup card. Secondary to the backup itself:
// a failure to record is logged and never changes the backup's answer.
void record_attempt(RequestContext& ctx, std::int64_t store, bool ok, const std::string& message,
                    const std::optional<services::OfficialBackupPackage>& package) {
  try {
    // The file name and size are filled only when a package was built. A failure after the package
    // exists, such as a failed upload, still records them.
    services::BackupOutcome outcome{core::utc_now(), ok, message, std::nullopt, std::nullopt};
    if (package) {
      outcome.file_name = package->file_name;
      outcome.size_bytes = package->size;
    }
    // A write session of its own is used because the request's transaction was rolled back before
    // the backup ran.
    db::Session writer(ctx.db().engine(), db::Intent::kWrite);
    services::record_backup_outcome(writer, store, outcome);
  } catch (const std::exception& error) {
    log_unexpected_failure("POST", "/api/system/backup-database (last backup)", error.what());
  }
}

}  // namespace

void register_system_backup_routes(Router& router) {
  auto system = router.group("/api/system", kSystemErrors, roles_rule({kStoreAdminRole}));
  // Failures are answered 200 with `ok` false: the screen shows the message.
  system.post("/backup-database", [](RequestContext& ctx) {
    const auto caller = require_roles(ctx, {kStoreAdminRole});
    const std::int64_t store = own_store(caller);
    // The request's own transaction ends here: the backup reads through
    // sessions of its own and must not hold the store's write lock while it
    // compresses, encrypts and uploads.
    ctx.db().rollback();
    std::optional<services::OfficialBackupPackage> package;
    nlohmann::json result;
    try {
      db::Session reader(ctx.db().engine(), db::Intent::kRead);
      // The cloud client is built from the store's settings through the reader. The reader is then
      // rolled back so that its read transaction is not held open before the package is created.
      auto cloud = services::store_cloud_client(reader, core::settings().nimbra_tikro_client_secret,
                                                core::default_http_client());
      reader.rollback();
      // Its read transaction ends once the file is copied.
      package = services::OfficialBackupService(reader).create_package(store);
      // The session is closed before the upload, so no database session stays open during the
      // network call.
      reader.close();
      const nlohmann::json answer = cloud.upload_official_backup(*package);
      // Local copies are pruned only after a successful upload. If the upload throws, this step is
      // skipped.
      services::OfficialBackupService::prune_local_official_backups(*package);
      std::string shown = package->file_name;
      // The server's file name is shown when the answer carries a non-empty string. Otherwise the
      // local package name is used.
      if (answer.is_object() && answer.contains("file_name") && answer["file_name"].is_string() &&
          !answer["file_name"].get<std::string>().empty()) {
        shown = answer["file_name"].get<std::string>();
      }
      result = system_action_read(true, "Respaldo oficial cifrado actualizado en Nimbral: " + shown,
                                  package->path.string());
    } catch (const HttpError&) {
      // HTTP errors pass straight through to the router. They skip the recording below, so such an
      // attempt never appears on the backup card.
      throw;
    } catch (const core::ServiceError& error) {
      // A service refusal becomes ok false, with its code as the message.
      result = system_action_read(false, error.code());
    } catch (const std::exception& error) {
      log_unexpected_failure("POST", "/api/system/backup-database", error.what());
      // Any other failure is logged and shown with only the error's kind name.
      result = system_action_read(false, "No se pudo crear el respaldo oficial: " + error_kind(error));
    }
    // Every branch that reaches this line has set both ok and message in result, so both reads
    // succeed.
    record_attempt(ctx, store, result["ok"].get<bool>(), result["message"].get<std::string>(), package);
    return HttpResponse::json(result);
  });

  // The caller's own store's last attempt, for the backup card.
  system.get("/last-backup", [](RequestContext& ctx) {
    const auto caller = require_roles(ctx, {kStoreAdminRole});
    // Only the caller's own store's attempt is read.
    return HttpResponse::json(services::last_backup_json(services::read_last_backup(ctx.db(), own_store(caller))));
  });
}

// ---- The prefix's routes in the application ----------------------------------

void register_system_routes(Router& router) {
  register_system_settings_routes(router);
  register_system_update_routes(router, services::UpdateService::instance());
  register_system_backup_routes(router);
  // The support configuration is built once and given to both registrations, so the pairing and
  // support routes share the same probe and client.
  const SystemSupportConfig support = system_support_config();
  register_mobile_pairing_routes(router, support);
  register_system_support_routes(router, support);
}

}  // namespace tikro::api
