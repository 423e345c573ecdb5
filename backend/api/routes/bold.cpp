// Routes under /api/bold.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kBoldErrors{};

void register_bold_routes(Router& router) {
  auto routes = router.group("/api/bold", kBoldErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
