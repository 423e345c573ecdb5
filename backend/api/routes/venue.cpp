// Routes under /api/venue: the game tables and the accounts open on them.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/core/error.hpp"
#include "backend/database/database_error.hpp"
#include "backend/schemas/venue.hpp"
#include "backend/services/entertainment_service.hpp"
#include "backend/services/product_image.hpp"
#include "backend/services/venue_service.hpp"

namespace tikro::api {

namespace {

// Builds the table once, when kVenueErrors is initialised. Codes about store access map to 403, an
// invalid bundle picture to 400, and missing records to 404. A picture that could not be saved
// maps to 500, a busy server to 503, and each rule the account's or table's state refuses maps to
// 409.
ErrorStatusTable venue_errors() {
  ErrorStatusTable table;
  for (std::string_view code : {services::kVenueUserWithoutStore, services::kVenueStoreNotAuthorized}) {
    table.emplace(std::string(code), 403);
  }
  table.emplace(std::string(services::kBundleImageInvalid), 400);
  for (std::string_view code :
       {services::kVenueTableNotFound, services::kVenueAccountNotFound, services::kVenueProductUnavailable,
        services::kVenueLineNotFound, services::kBundleNotFound, services::kBundleWithoutImage,
        services::kBundleImageMissing, services::kRoundSourceNotOfAccount, services::kRoundNotFound}) {
    table.emplace(std::string(code), 404);
  }
  table.emplace(std::string(services::kBundleImageNotSaved), 500);
  table.emplace(std::string(services::kServerBusy), 503);
  for (std::string_view code :
       {services::kVenueRequiresBilliards, services::kVenueCloseAccountBeforeEditing, services::kVenueTableNameTaken,
        services::kVenueTableLimit, services::kVenueCloseAccountBeforeDeleting, services::kVenueTableInMaintenance,
        services::kVenueBoldOrderOpen, services::kVenueAccountClosed, services::kVenueRevisionChanged,
        services::kVenueBilledByGames, services::kVenueBilledByTime, services::kVenueUnitsOnly,
        services::kVenueProductWithoutPrice, services::kVenueStockShort, services::kVenueChooseAnotherTable,
        services::kVenueDestinationUnavailable, services::kVenueCancelRefused, services::kVenueInsufficientStock,
        services::kVenueInsufficientCash, services::kVenueMixedPaymentMismatch, services::kVenueNotSaved,
        services::kRoundRequestReused, services::kRoundAlreadyCancelled, services::kVenuePauseBeforeCheckout,
        services::kVenueChooseOpenRegister, services::kVenueTotalChanged, services::kVenueBulkLineAtCheckout,
        services::kVenueWholePesosOnly, services::kVenueNothingToCharge, services::kSplitNeedsPausedOpenAccount,
        services::kSplitBulkLines, services::kSplitUnknownCharge, services::kSplitEqualWithItems,
        services::kSplitChargesChanged, services::kSplitTotalMismatch, services::kSplitShareChanged,
        services::kSplitTransferWithCash}) {
    table.emplace(std::string(code), 409);
  }
  return table;
}

}  // namespace

// Service error codes of this prefix and their HTTP statuses. Texts that
// carry values (a product's name, the stock missing) come with their status
// as a hint. A code of a lower layer (stock rules, the sales engine) that
// this table does not name, a busy store and a change the store's
// constraints refuse are answered with the venue's own 409 texts
// (services::venue_failure_text).
const ErrorStatusTable kVenueErrors = venue_errors();

namespace {

// Chooses which roles to require. With admin_only set, only store administrators pass; otherwise
// operators pass as well. The service then acts as that caller, with the caller's id and store,
// over the request's database session.
services::VenueService venue_for(RequestContext& ctx, bool admin_only) {
  const CurrentUser caller =
      admin_only ? require_roles(ctx, {kStoreAdminRole}) : require_roles(ctx, {kStoreAdminRole, kOperatorRole});
  return services::VenueService(ctx.db(), services::VenueActor{caller.id, caller.store_id});
}

// The venue's answer around an operation: what escapes it from below becomes
// one of the venue's answers; the request's session is rolled back when it
// ends, so nothing of the failed work is kept.
template <class Work>
HttpResponse venue_answer(Work&& work) {
  try {
    return work();
  } catch (const core::ServiceError& error) {
    // A code the table names, or one that already carries a status hint, passes on unchanged. Any
    // other service code is replaced by the venue's failure text for it, so a lower layer's code
    // never reaches the client as it stands.
    if (kVenueErrors.count(error.code()) || error.hint().status != 0) throw;
    throw core::ServiceError(std::string(services::venue_failure_text(error.code())));
  } catch (const db::DatabaseError& error) {
    // Only a busy database or a refused constraint becomes kVenueNotSaved, which the table answers
    // as 409. Every other database error passes on unchanged.
    if (error.kind() != db::DatabaseErrorKind::kBusy && error.kind() != db::DatabaseErrorKind::kConstraint) throw;
    throw core::ServiceError(std::string(services::kVenueNotSaved));
  }
}

// The same for an operation that answers JSON text.
template <class Work>
HttpResponse venue_scope(Work&& work) {
  // The JSON text is built inside venue_answer, so an error thrown while serialising is mapped in
  // the same way as an error thrown by the service.
  return venue_answer([&] { return HttpResponse::text(work(), 200, "application/json"); });
}

// Invalid UTF-8 is replaced rather than refused, so stored text with bad bytes still yields a
// response.
std::string json_text(const nlohmann::json& value) {
  return core::dump_json(value, core::JsonUtf8Handling::replace);
}

// The picture and the form around it.
constexpr std::size_t kMaxPictureBodyBytes = services::MAX_IMAGE_BYTES + 1024u * 1024u;

// The uploaded file, cut one byte past the picture limit so that a larger
// one is refused as too large.
std::string_view bundle_picture(const HttpRequest& request) {
  const FormPart* file = request.form_part("file");
  if (file == nullptr) {
    throw ValidationError({ValidationIssue{"missing", {"body", "file"}, "Field required", nullptr, nullptr}});
  }
  // An upload of MAX_IMAGE_BYTES + 5 bytes reaches the service as MAX_IMAGE_BYTES + 1 bytes, which
  // is still over the limit, while the cut bounds how much the service has to look at. The view
  // points into the request's form part, so it must not outlive the request.
  return std::string_view(file->content).substr(0, services::MAX_IMAGE_BYTES + 1);
}

std::string bundles_text(const std::vector<services::BundleRecord>& bundles) {
  return json_text(nlohmann::json(bundles));
}

}  // namespace

// The group is given kVenueErrors and a rule that lets both store administrators and operators in.
// Routes that pass admins, and handlers that call venue_for(ctx, true), narrow access to store
// administrators.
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
        // The body is parsed before venue_scope, so a malformed body fails outside the venue's
        // error mapping, and no service is built for it.
        const auto input = venue_table_input(ctx.body());
        // The same save_table serves this POST with no id and the PUT below with the id from the
        // path.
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
          // The service returns the id of the table it deleted, and the response echoes that id
          // together with deleted: true.
          const auto id = venue_for(ctx, true).delete_table(ctx.path().integer("table_id"));
          return json_text({{"deleted", true}, {"id", id}});
        });
      },
      {.access = admins});

  venue.post(
      "/tables/{table_id:int}/open",
      [](RequestContext& ctx) {
        // The body is optional here (body_required is false). Without one, the account opens with
        // an empty label.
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

  // ---- Bundles and rounds.

  venue.get("/bundles", [](RequestContext& ctx) {
    return venue_scope([&] {
      // EntertainmentService is built from the VenueService just made, which carries the checked
      // caller and the caller's store.
      auto venue = venue_for(ctx, false);
      return bundles_text(services::EntertainmentService(venue).bundles());
    });
  });

  venue.post(
      "/bundles",
      [](RequestContext& ctx) {
        const auto input = venue_bundle_input(ctx.body());
        return venue_scope([&] {
          auto venue = venue_for(ctx, true);
          return json_text(services::EntertainmentService(venue).save_bundle(std::nullopt, input));
        });
      },
      {.body = &kVenueBundleInput, .access = admins});

  venue.put(
      "/bundles/{bundle_id:int}",
      [](RequestContext& ctx) {
        const auto input = venue_bundle_input(ctx.body());
        return venue_scope([&] {
          auto venue = venue_for(ctx, true);
          return json_text(services::EntertainmentService(venue).save_bundle(ctx.path().integer("bundle_id"), input));
        });
      },
      {.body = &kVenueBundleInput, .access = admins});

  venue.post(
      "/bundles/{bundle_id:int}/image",
      [](RequestContext& ctx) {
        // The picture is taken before any database work starts. The route raises its body limit to
        // kMaxPictureBodyBytes, which is the picture limit plus 1 MiB for the form around it.
        const std::string_view upload = bundle_picture(ctx.request());
        return venue_scope([&] {
          auto venue = venue_for(ctx, true);
          auto change = services::EntertainmentService(venue).upload_bundle_image(ctx.path().integer("bundle_id"), upload);
          // When the upload replaced an earlier picture, the old file is removed only after the
          // transaction commits. Removing it sooner would leave the row pointing at a missing file
          // if the commit failed. The location is copied into the callback because change does not
          // outlive this lambda.
          if (change.replaced_location) {
            ctx.after_commit([location = *change.replaced_location] { services::remove_bundle_picture(location); });
          }
          return json_text(change.bundle);
        });
      },
      {.access = admins, .max_body_bytes = kMaxPictureBodyBytes});

  venue.get("/bundles/{bundle_id:int}/image", [](RequestContext& ctx) {
    // This route uses venue_answer rather than venue_scope because the body is picture bytes typed
    // image/webp, not JSON. Under "no-cache" the client must revalidate before reusing a stored
    // copy, so a replaced picture is fetched again.
    return venue_answer([&] {
      auto venue = venue_for(ctx, false);
      HttpResponse response = HttpResponse::text(
          services::EntertainmentService(venue).bundle_image(ctx.path().integer("bundle_id")), 200, "image/webp");
      response.set_header("Cache-Control", "private, no-cache");
      return response;
    });
  });

  venue.post(
      "/accounts/{account_id:int}/rounds",
      [](RequestContext& ctx) {
        const auto input = venue_round_input(ctx.body());
        return venue_scope([&] {
          auto venue = venue_for(ctx, false);
          return account_record_text(
              services::EntertainmentService(venue).confirm_round(ctx.path().integer("account_id"), input));
        });
      },
      {.body = &kVenueRoundInput, .idempotent = true});

  venue.post(
      "/accounts/{account_id:int}/rounds/{round_id:int}/cancel",
      [](RequestContext& ctx) {
        const auto cancel = venue_round_cancel(ctx.body());
        return venue_scope([&] {
          // Cancelling a round requires a store administrator, although confirming one does not.
          // Both routes answer the account's full record.
          auto venue = venue_for(ctx, true);
          return account_record_text(services::EntertainmentService(venue).cancel_round(
              ctx.path().integer("account_id"), ctx.path().integer("round_id"), cancel));
        });
      },
      {.body = &kVenueRoundCancel, .access = admins, .idempotent = true});

  // ---- Dividing the bill and checking out.

  venue.post(
      "/accounts/{account_id:int}/split-preview",
      [](RequestContext& ctx) {
        // The split is read from the body's "split" record, alongside the revision the client last
        // saw. Both go to the service with the account id from the path.
        const auto split = venue_split_input(ctx.body().record("split"));
        const std::int64_t revision = ctx.body().integer("revision");
        return venue_scope([&] {
          return json_text(venue_for(ctx, false).split_preview(ctx.path().integer("account_id"), revision, split));
        });
      },
      {.body = &kVenueSplitPreviewInput});

  venue.post(
      "/accounts/{account_id:int}/checkout",
      [](RequestContext& ctx) {
        const auto payment = venue_account_payment(ctx.body());
        return venue_scope([&] {
          return account_record_text(venue_for(ctx, false).checkout(ctx.path().integer("account_id"), payment));
        });
      },
      {.body = &kVenueAccountPayment, .idempotent = true});
}

}  // namespace tikro::api
