// The refund of a sale under /api/sales: POST /api/sales/{sale_id}/refund.
// It moves stock and money, so it takes an Idempotency-Key; it checks an
// administrator's code, so wrong codes count in the codes' throttle (its
// refusal carries 429 and its wait).
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/refunds.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/refunds.hpp"

namespace tikro::api {

// Service error codes of the refund and their HTTP statuses.
const ErrorStatusTable kRefundErrors{
    {std::string(services::kRefundSaleNotFound), 404},
    {std::string(services::kAdminActionStoreRequired), 403},
    {std::string(services::kAdmin2faNotConfigured), 403},
    {std::string(services::kAdmin2faInvalid), 401},
    {std::string(services::kSaleAlreadyRefunded), 409},
    {std::string(services::kInvalidRefundLines), 400},
    {std::string(services::kRefundLinesAlreadyRefunded), 409},
    {std::string(services::kRoundLineRefundUnavailable), 409},
};

void register_refund_routes(Router& router) {
  auto refunds = router.group("/api/sales", kRefundErrors, roles_rule({kStoreAdminRole, kOperatorRole}));
  refunds.post(
      "/{sale_id:int}/refund",
      [](RequestContext& ctx) {
        const CurrentUser caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        const services::SaleRefundCreate request = sale_refund_create(ctx.body());
        const auto refund = services::RefundService(ctx.db()).refund({caller.id, caller.store_id},
                                                                     ctx.path().integer("sale_id"), request);
        return HttpResponse::json(sale_refund_read(refund));
      },
      {.body = &kSaleRefundCreate, .idempotent = true});
}

}  // namespace tikro::api
