// Routes under /api/sales.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSalesErrors{};

void register_sales_routes(Router& router) {
  auto routes = router.group("/api/sales", kSalesErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
