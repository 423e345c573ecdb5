// Routes under /api/personnel.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kPersonnelErrors{};

void register_personnel_routes(Router& router) {
  auto routes = router.group("/api/personnel", kPersonnelErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
