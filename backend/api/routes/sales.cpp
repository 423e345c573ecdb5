// Routes under /api/sales.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/error.hpp"
#include "backend/schemas/sales.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/customer_service.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/printer_service.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::api {

namespace {

// The table is built once, when kSalesErrors is initialised. Codes for input the sale cannot
// accept go in the loop as 400; codes with other statuses are added after it.
ErrorStatusTable sales_errors() {
  ErrorStatusTable table;
  for (std::string_view code :
       {services::kEmptySale, services::kProductNotFoundCode, services::kVenueWholeUnitsOnly,
        services::kDiscountExceedsPrice, services::kDiscountExceedsTotal, services::kDiscountReasonRequired,
        services::kPaymentMethodInvalid, services::kMixedPaymentPartsRequired,
        services::kMixedPaymentTotalMismatch, services::kCashNotExpected, services::kInsufficientCashReceived,
        services::kCashBreakdownRequiresCop, services::kInvalidCashDenomination, services::kCashBreakdownMismatch,
        services::kCreditCustomerRequired, services::kCreditDueDateRequired, services::kCustomerNotFound,
        services::kCreditCustomerOverdue, services::kCreditLimitExceeded, services::kSaleUnitIncompatible,
        services::kInvalidStockQuantity, services::kUnitQuantityMustBeInteger, services::kInsufficientStock,
        services::kInsufficientExpirationStock, services::kCashRegisterNotOpen}) {
    table.emplace(std::string(code), 400);
  }
  // An unknown seller and an unknown sale both answer 404.
  table.emplace(std::string(services::kSaleSellerNotFound), 404);
  table.emplace(std::string(services::kSaleNotFound), 404);
  // kSaleUserRequired is raised below when an operator opens a sale rung up by someone else.
  table.emplace(std::string(services::kSaleUserRequired), 403);
  // The administrator's code of a credit sale.
  table.emplace(std::string(services::kAdmin2faInvalid), 401);
  table.emplace(std::string(services::kAdmin2faNotConfigured), 403);
  table.emplace(std::string(services::kAdminActionStoreRequired), 403);
  return table;
}

// Who is not an administrator sees only their own sales.
std::optional<std::int64_t> visible_user(const CurrentUser& caller, std::optional<std::int64_t> requested) {
  // An administrator's request passes through unchanged, and nullopt means all users. Anyone else
  // is pinned to their own id. For example, an operator with id 7 who asks for user 3 gets the
  // sales of user 7.
  return caller.has_role(kStoreAdminRole) ? requested : std::optional<std::int64_t>(caller.id);
}

// The given serialiser is applied to each sale. An empty vector gives [].
nlohmann::json sales_json(const std::vector<services::Sale>& sales, nlohmann::json (*read)(const services::Sale&)) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& sale : sales) list.push_back(read(sale));
  return list;
}

}  // namespace

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSalesErrors = sales_errors();

void register_sales_routes(Router& router) {
  // The group only requires a signed-in caller; each handler narrows the roles it accepts.
  auto sales = router.group("/api/sales", kSalesErrors, signed_in_rule());

  sales.get(
      "",
      [](RequestContext& ctx) {
        // Without a store: the caller's own.
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // The list reads sales of the caller's own store. visible_user with nullopt gives an
        // administrator all users and an operator only their own sales.
        return HttpResponse::json(sales_json(
            services::SalesService(ctx.db()).read_sales(
                {.store_id = own_store(caller), .user_id = visible_user(caller, std::nullopt)}),
            sale_read));
      },
      {.query = &kSaleListQuery});
  sales.get(
      "/history",
      [](RequestContext& ctx) {
        // The user is read here rather than through require_roles so that a 401 can be rewritten.
        std::optional<CurrentUser> caller;
        try {
          caller = get_current_user(ctx);
        } catch (const HttpError& error) {
          if (error.status() != 401) throw;
          // Any 401 becomes "Missing token" with a Bearer WWW-Authenticate header. Errors with
          // other statuses are rethrown unchanged.
          throw HttpError(401, "Missing token", {{"WWW-Authenticate", "Bearer"}});
        }
        // The store comes from the query, the user filter goes through visible_user, and the
        // answer holds at most 200 sales.
        return HttpResponse::json(sales_json(
            services::SalesService(ctx.db()).read_sales(
                {.store_id = ctx.query().integer("store_id"),
                 .user_id = visible_user(*caller, ctx.query().optional_integer("user_id")),
                 .limit = 200}),
            sale_history_read));
      },
      {.query = &kSaleHistoryQuery});
  sales.post(
      "",
      [](RequestContext& ctx) {
        // Everyone sells in their own store (the guard refused any other).
        auto caller = get_current_user(ctx);
        // The actor carries the caller's id, own store and administrator flag; the service uses
        // them to run the sale as that caller.
        const services::Sale sale = services::SalesService(ctx.db()).create_sale(
            services::SaleActor(caller.id, own_store(caller), caller.has_role(kStoreAdminRole)),
            sale_create(ctx.body()));
        // The receipt leaves for the printer once the sale is durable, on the
        // outbound pool: the answer never waits for it, nor can it fail it.
        if (auto job = services::after_sale_print_job(ctx.db(), sale)) {
          // The job and the sale id are captured by value, because the callback runs after this
          // handler's locals are gone.
          ctx.after_commit([job = std::move(*job), sale_id = sale.id]() mutable {
            services::print_in_background(std::move(job), "receipt of sale " + std::to_string(sale_id));
          });
        }
        return HttpResponse::json(sale_read(sale), 201);
      },
      {.body = &kSaleCreate, .idempotent = true});
  sales.get("/{sale_id:int}", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    // The lookup is filtered by the caller's own store, so another store's sale comes back empty
    // and answers 404 like a missing one.
    auto found = services::SalesService(ctx.db()).read_sales(
        {.store_id = own_store(caller), .sale_id = ctx.path().integer("sale_id")});
    if (found.empty()) throw core::ServiceError(std::string(services::kSaleNotFound));
    const services::Sale* sale = &found.front();
    // An operator may open only their own sales. Another seller's sale in the same store answers
    // 403 through kSaleUserRequired.
    if (!caller.has_role(kStoreAdminRole) && sale->user_id != caller.id) {
      throw core::ServiceError(std::string(services::kSaleUserRequired));
    }
    return HttpResponse::json(sale_read(*sale));
  });
  // The receipt and refund routes are registered here under /api/sales, each in its own group with
  // its own error table. The signed-in rule of this group does not cover them.
  register_receipt_routes(router);
  register_refund_routes(router);
}

}  // namespace tikro::api
