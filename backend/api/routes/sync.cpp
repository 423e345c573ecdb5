// Routes under /api/sync.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSyncErrors{};

void register_sync_routes(Router& router) {
  auto routes = router.group("/api/sync", kSyncErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
