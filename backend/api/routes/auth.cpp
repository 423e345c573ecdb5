// Routes under /api/auth.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kAuthErrors{};

void register_auth_routes(Router& router) {
  auto routes = router.group("/api/auth", kAuthErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
