// Routes under /api/customers.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/customers.hpp"
#include "backend/services/customer_service.hpp"
#include "backend/services/sales_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kCustomersErrors{
    {std::string(services::kCustomerNotFound), 404},
    {std::string(services::kCustomerDocumentDuplicated), 409},
};

namespace {

// The service acting for the caller's store (after the route's role rule).
services::CustomerService customers_of(RequestContext& ctx, const CurrentUser& caller) {
  // The store is the caller's own, from own_store, never one named in the request.
  return services::CustomerService(ctx.db(), own_store(caller));
}

}  // namespace

void register_customers_routes(Router& router) {
  // Staff of either role pass the group rule; editing a customer narrows it to store_admin.
  auto customers = router.group("/api/customers", kCustomersErrors, roles_rule({kStoreAdminRole, kOperatorRole}));

  customers.get(
      "",
      [](RequestContext& ctx) {
        // Without a store: the caller's own customers and those of no store.
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        nlohmann::json list = nlohmann::json::array();
        // The optional q query string is passed to list as it stands, so without it the service
        // receives an empty optional.
        for (const auto& customer : customers_of(ctx, caller).list(ctx.query().optional_string("q"))) {
          list.push_back(customer_read(customer));
        }
        return HttpResponse::json(list);
      },
      {.query = &kCustomerListQuery});
  customers.post(
      "",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // Creation answers 201; every other customer route answers 200.
        return HttpResponse::json(customer_read(customers_of(ctx, caller).create(customer_create(ctx.body()))), 201);
      },
      {.body = &kCustomerCreate});
  customers.patch(
      "/{customer_id:int}",
      [](RequestContext& ctx) {
        // Both the route's access rule and this check ask for store_admin, so operators cannot
        // edit customers.
        auto caller = require_roles(ctx, {kStoreAdminRole});
        return HttpResponse::json(customer_read(customers_of(ctx, caller).update(
            ctx.path().integer("customer_id"), customer_update(ctx.body()))));
      },
      {.body = &kCustomerUpdate, .access = roles_rule({kStoreAdminRole})});
  // Marked idempotent, like the payment routes in the other files.
  customers.post(
      "/{customer_id:int}/payments",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // The payment amount is a decimal from the body, and the answer is the customer returned
        // after pay.
        return HttpResponse::json(customer_read(customers_of(ctx, caller).pay(
            ctx.path().integer("customer_id"), ctx.body().decimal("amount"))));
      },
      {.body = &kCustomerPaymentCreate, .idempotent = true});
  customers.get("/{customer_id:int}/history", [](RequestContext& ctx) {
    // No options are passed here, because the customer id in the path is the only input.
    auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    return HttpResponse::json(customer_history_read(customers_of(ctx, caller).history(ctx.path().integer("customer_id"))));
  });
}

}  // namespace tikro::api
