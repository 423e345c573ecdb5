// Routes under /api/cash: cash register sessions, movements, closings and
// the cashiers' counts.
#include "backend/api/caller.hpp"
#include "backend/api/print_answer.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/error.hpp"
#include "backend/schemas/cash.hpp"
#include "backend/schemas/cash_reconciliation.hpp"
#include "backend/services/cash_reconciliation.hpp"
#include "backend/services/cash_service.hpp"
#include "backend/services/printer_connection.hpp"
#include "backend/services/printer_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kCashErrors{
    {std::string(services::kCashRegisterAlreadyOpen), 409},
    {std::string(services::kCashRegisterNotOpen), 400},
    {std::string(services::kCashRegisterUserRequired), 403},
    {std::string(services::kCashStoreNotAuthorized), 403},
    {std::string(services::kCashPendingCardPayments), 409},
    {std::string(services::kBaseLeaveExceedsCountedTotal), 400},
    {std::string(services::kCashRegisterNotFound), 404},
    {std::string(services::kCashRegisterNotClosed), 409},
    {std::string(services::kCashRegisterChanged), 400},
    {std::string(services::kCashUserNotFound), 404},
    {std::string(services::kPrinterUnavailable), 502},
};

namespace {

// Every endpoint serves the store's staff, acting as themselves.
services::CashActor cash_actor(RequestContext& ctx) {
  // The group rule already required these roles; the handler asks again to obtain the caller as a
  // CurrentUser.
  const CurrentUser caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
  // The actor carries the user id, the caller's store (which may be absent, as the drawer route
  // tests) and whether the caller is a store administrator.
  return services::CashActor{caller.id, caller.store_id, caller.has_role(kStoreAdminRole)};
}

}  // namespace

void register_cash_routes(Router& router) {
  // Unlike the business routes, the group rule here is a plain role check, and this file compares
  // no store itself; each service call receives the actor together with the store or register the
  // request names.
  auto cash = router.group("/api/cash", kCashErrors, roles_rule({kStoreAdminRole, kOperatorRole}));

  cash.get(
      "/status",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        // The query schema requires store_id, while user_id is optional.
        auto status = services::CashService(ctx.db()).status(actor, ctx.query().integer("store_id"),
                                                             ctx.query().optional_integer("user_id"));
        return HttpResponse::json(cash_status_read(status));
      },
      {.query = &kCashStoreQuery});

  cash.post(
      "/open",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        auto opened = services::CashService(ctx.db()).open(actor, cash_open(ctx.body()));
        // A newly opened register answers 201, as do a new movement and a recorded count; closing
        // a register answers 200.
        return HttpResponse::json(cash_register_read(opened), 201);
      },
      {.body = &kCashOpenRequest, .idempotent = true});

  cash.post(
      "/movements",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        auto movement = services::CashService(ctx.db()).add_movement(actor, cash_movement_create(ctx.body()));
        return HttpResponse::json(cash_movement_read(movement), 201);
      },
      {.body = &kCashMovementCreate, .idempotent = true});

  cash.post(
      "/{register_id:int}/close",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        // The register comes from the path and the counted figures from the body.
        auto closure =
            services::CashService(ctx.db()).close(actor, ctx.path().integer("register_id"), cash_close(ctx.body()));
        return HttpResponse::json(cash_closure_read(closure));
      },
      {.body = &kCashCloseRequest, .idempotent = true});

  // Closures are listed for the query's store, optionally narrowed by user_id.
  cash.get(
      "/closures",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        // An explicit array, so that a store with no closures answers [].
        nlohmann::json list = nlohmann::json::array();
        for (const auto& closure : services::CashService(ctx.db()).closures(
                 actor, ctx.query().integer("store_id"), ctx.query().optional_integer("user_id"))) {
          list.push_back(cash_closure_read(closure));
        }
        return HttpResponse::json(list);
      },
      {.query = &kCashStoreQuery});

  // No options are passed here, because the register id in the path is the only input.
  cash.get("/{register_id:int}/summary", [](RequestContext& ctx) {
    const auto actor = cash_actor(ctx);
    auto summary = services::CashService(ctx.db()).summary(actor, ctx.path().integer("register_id"));
    return HttpResponse::json(cash_summary_read(summary));
  });

  cash.get(
      "/reconciliation-users",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& user :
             services::CashReconciliationService(ctx.db()).users(actor, ctx.query().integer("store_id"))) {
          list.push_back(cash_reconciliation_user_read(user));
        }
        return HttpResponse::json(list);
      },
      {.query = &kCashReconciliationUsersQuery});

  cash.get(
      "/reconciliation-preview",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        // Here user_id is required, unlike the optional user_id in status, closures and the
        // reconciliation list.
        auto preview = services::CashReconciliationService(ctx.db()).preview(actor, ctx.query().integer("store_id"),
                                                                             ctx.query().integer("user_id"));
        return HttpResponse::json(cash_reconciliation_preview_read(preview));
      },
      {.query = &kCashReconciliationPreviewQuery});

  cash.post(
      "/reconciliations",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        auto recorded =
            services::CashReconciliationService(ctx.db()).record(actor, cash_reconciliation_create(ctx.body()));
        return HttpResponse::json(cash_reconciliation_read(recorded), 201);
      },
      {.body = &kCashReconciliationCreate, .idempotent = true});

  cash.get(
      "/reconciliations",
      [](RequestContext& ctx) {
        const auto actor = cash_actor(ctx);
        nlohmann::json list = nlohmann::json::array();
        // Reconciliations use the same store filter and optional user filter as closures.
        for (const auto& reconciliation : services::CashReconciliationService(ctx.db()).list(
                 actor, ctx.query().integer("store_id"), ctx.query().optional_integer("user_id"))) {
          list.push_back(cash_reconciliation_read(reconciliation));
        }
        return HttpResponse::json(list);
      },
      {.query = &kCashStoreQuery});
  // The drawer pulse through the store's printer: an administrator, or an
  // operator holding an open register; audited before it is sent.
  cash.post("/drawer/open", [](RequestContext& ctx) {
    // A caller without a store is refused before any job is built, with the code the table maps to
    // 403.
    const auto actor = cash_actor(ctx);
    if (!actor.store_id) throw core::ServiceError(std::string(services::kCashStoreNotAuthorized));
    // print_later receives this prefix's error table, the same table the group uses.
    return print_later(services::drawer_job(ctx.db(), actor.user_id, *actor.store_id, actor.is_admin), kCashErrors);
  });
}

}  // namespace tikro::api
