// Routes under /api/ai.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kAiErrors{};

void register_ai_routes(Router& router) {
  auto routes = router.group("/api/ai", kAiErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
