// Routes under /api/customers.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kCustomersErrors{};

void register_customers_routes(Router& router) {
  auto routes = router.group("/api/customers", kCustomersErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
