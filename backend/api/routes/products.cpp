// Routes under /api/products.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kProductsErrors{};

void register_products_routes(Router& router) {
  auto routes = router.group("/api/products", kProductsErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
