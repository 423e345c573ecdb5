// Routes under /api/business.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kBusinessErrors{};

void register_business_routes(Router& router) {
  auto routes = router.group("/api/business", kBusinessErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
