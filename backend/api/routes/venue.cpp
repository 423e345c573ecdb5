// Routes under /api/venue: the game tables and the accounts open on them.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/core/error.hpp"
#include "backend/database/database_error.hpp"
#include "backend/schemas/venue.hpp"
#include "backend/services/venue_service.hpp"

namespace tikro::api {

namespace {

ErrorStatusTable venue_errors() {
  ErrorStatusTable table;
  for (std::string_view code : {services::kVenueUserWithoutStore, services::kVenueStoreNotAuthorized}) {
    table.emplace(std::string(code), 403);
  }
  for (std::string_view code : {services::kVenueTableNotFound, services::kVenueAccountNotFound,
                                services::kVenueProductUnavailable, services::kVenueLineNotFound}) {
    table.emplace(std::string(code), 404);
  }
  for (std::string_view code :
       {services::kVenueRequiresBilliards, services::kVenueCloseAccountBeforeEditing, services::kVenueTableNameTaken,
        services::kVenueTableLimit, services::kVenueCloseAccountBeforeDeleting, services::kVenueTableInMaintenance,
        services::kVenueBoldOrderOpen, services::kVenueAccountClosed, services::kVenueRevisionChanged,
        services::kVenueBilledByGames, services::kVenueBilledByTime, services::kVenueUnitsOnly,
        services::kVenueProductWithoutPrice, services::kVenueStockShort, services::kVenueChooseAnotherTable,
        services::kVenueDestinationUnavailable, services::kVenueCancelRefused, services::kVenueInsufficientStock,
        services::kVenueInsufficientCash, services::kVenueMixedPaymentMismatch, services::kVenueNotSaved}) {
    table.emplace(std::string(code), 409);
  }
  return table;
}

}  // namespace

// Service error codes of this prefix and their HTTP statuses. A code of a
// lower layer (stock rules, the sales engine) that this table does not name,
// a busy store and a change the store's constraints refuse are answered with
// the venue's own 409 texts (services::venue_failure_text).
const ErrorStatusTable kVenueErrors = venue_errors();

namespace {

services::VenueService venue_for(RequestContext& ctx, bool admin_only) {
  const CurrentUser caller =
      admin_only ? require_roles(ctx, {kStoreAdminRole}) : require_roles(ctx, {kStoreAdminRole, kOperatorRole});
  return services::VenueService(ctx.db(), services::VenueActor{caller.id, caller.store_id});
}

// The venue's scope around an operation: what escapes it from below becomes
// one of the venue's answers; the request's session is rolled back when it
// ends, so nothing of the failed work is kept.
template <class Work>
HttpResponse venue_scope(Work&& work) {
  try {
    return HttpResponse::text(work(), 200, "application/json");
  } catch (const core::ServiceError& error) {
    if (kVenueErrors.count(error.code())) throw;
    throw core::ServiceError(std::string(services::venue_failure_text(error.code())));
  } catch (const db::DatabaseError& error) {
    if (error.kind() != db::DatabaseErrorKind::kBusy && error.kind() != db::DatabaseErrorKind::kConstraint) throw;
    throw core::ServiceError(std::string(services::kVenueNotSaved));
  }
}

std::string json_text(const nlohmann::json& value) {
  return core::dump_json(value, core::JsonUtf8Handling::replace);
}

}  // namespace

void register_venue_routes(Router& router) {
  auto venue = router.group("/api/venue", kVenueErrors, roles_rule({kStoreAdminRole, kOperatorRole}));
  const AccessRule admins = roles_rule({kStoreAdminRole});

  venue.get("", [](RequestContext& ctx) {
    return venue_scope([&] { return venue_overview_text(venue_for(ctx, false).overview()); });
  });

  venue.get(
      "/products",
      [](RequestContext& ctx) {
        return venue_scope(
            [&] { return venue_products_text(venue_for(ctx, false).products(ctx.query().string("q"))); });
      },
      {.query = &kVenueProductQuery});

  venue.get("/history", [](RequestContext& ctx) {
    return venue_scope([&] { return account_records_text(venue_for(ctx, false).history()); });
  });

  venue.post(
      "/tables",
      [](RequestContext& ctx) {
        const auto input = venue_table_input(ctx.body());
        return venue_scope([&] { return json_text({{"id", venue_for(ctx, true).save_table(std::nullopt, input)}}); });
      },
      {.body = &kVenueTableInput, .access = admins});

  venue.post(
      "/tables/batch",
      [](RequestContext& ctx) {
        const auto input = venue_table_batch_input(ctx.body());
        return venue_scope([&] { return json_text({{"ids", venue_for(ctx, true).create_tables(input)}}); });
      },
      {.body = &kVenueTableBatchInput, .access = admins});

  venue.put(
      "/tables/{table_id:int}",
      [](RequestContext& ctx) {
        const auto input = venue_table_input(ctx.body());
        return venue_scope([&] {
          return json_text({{"id", venue_for(ctx, true).save_table(ctx.path().integer("table_id"), input)}});
        });
      },
      {.body = &kVenueTableInput, .access = admins});

  venue.del(
      "/tables/{table_id:int}",
      [](RequestContext& ctx) {
        return venue_scope([&] {
          const auto id = venue_for(ctx, true).delete_table(ctx.path().integer("table_id"));
          return json_text({{"deleted", true}, {"id", id}});
        });
      },
      {.access = admins});

  venue.post(
      "/tables/{table_id:int}/open",
      [](RequestContext& ctx) {
        const std::string label = ctx.has_body() ? ctx.body().string("label") : std::string();
        return venue_scope(
            [&] { return account_record_text(venue_for(ctx, false).open(ctx.path().integer("table_id"), label)); });
      },
      {.body = &kVenueOpenAccount, .body_required = false});

  venue.patch(
      "/accounts/{account_id:int}",
      [](RequestContext& ctx) {
        const auto change = venue_account_change(ctx.body());
        return venue_scope([&] {
          return account_record_text(venue_for(ctx, false).change(ctx.path().integer("account_id"), change));
        });
      },
      {.body = &kVenueAccountChange});
}

}  // namespace tikro::api
