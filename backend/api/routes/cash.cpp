// Routes under /api/cash.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kCashErrors{};

void register_cash_routes(Router& router) {
  auto routes = router.group("/api/cash", kCashErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
