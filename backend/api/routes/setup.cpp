// Routes under /api/setup.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSetupErrors{};

void register_setup_routes(Router& router) {
  auto routes = router.group("/api/setup", kSetupErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
