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

void register_customers_routes(Router& router) {
  auto customers = router.group("/api/customers", kCustomersErrors, roles_rule({kStoreAdminRole, kOperatorRole}));

  customers.get(
      "",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        nlohmann::json list = nlohmann::json::array();
        for (const auto& customer : services::CustomerService(ctx.db()).list(
                 ctx.query().optional_integer("store_id"), ctx.query().optional_string("q"))) {
          list.push_back(customer_read(customer));
        }
        return HttpResponse::json(list);
      },
      {.query = &kCustomerListQuery});
  customers.post(
      "",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        return HttpResponse::json(
            customer_read(services::CustomerService(ctx.db()).create(customer_create(ctx.body()))), 201);
      },
      {.body = &kCustomerCreate});
  customers.patch(
      "/{customer_id:int}",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        return HttpResponse::json(customer_read(services::CustomerService(ctx.db()).update(
            ctx.path().integer("customer_id"), customer_update(ctx.body()))));
      },
      {.body = &kCustomerUpdate, .access = roles_rule({kStoreAdminRole})});
  customers.post(
      "/{customer_id:int}/payments",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        return HttpResponse::json(customer_read(services::CustomerService(ctx.db()).pay(
            ctx.path().integer("customer_id"), ctx.body().decimal("amount"))));
      },
      {.body = &kCustomerPaymentCreate, .idempotent = true});
  customers.get("/{customer_id:int}/history", [](RequestContext& ctx) {
    require_roles(ctx, {kStoreAdminRole, kOperatorRole});
    return HttpResponse::json(
        customer_history_read(services::CustomerService(ctx.db()).history(ctx.path().integer("customer_id"))));
  });
}

}  // namespace tikro::api
