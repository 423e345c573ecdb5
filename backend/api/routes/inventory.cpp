// Routes under /api/inventory.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kInventoryErrors{};

void register_inventory_routes(Router& router) {
  auto routes = router.group("/api/inventory", kInventoryErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
