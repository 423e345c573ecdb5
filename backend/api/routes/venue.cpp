// Routes under /api/venue.
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kVenueErrors{};

void register_venue_routes(Router& router) {
  auto routes = router.group("/api/venue", kVenueErrors);
  (void)routes;  // no endpoint yet
}

}  // namespace tikro::api
