// Routes under /api/business.
#include "backend/api/routes/business_access.hpp"
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kBusinessErrors{};

void register_business_routes(Router& router) {
  auto routes = business_group(router, kBusinessErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
