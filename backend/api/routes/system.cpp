// Routes under /api/system.
#include "backend/api/routes/system.hpp"

#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// ---- Updates -----------------------------------------------------------------

namespace {

const RecordSchema kUpdateStatusQuery{"UpdateStatusQuery", {bool_field("force").optional(false)}};

}  // namespace

void register_system_update_routes(Router& router, services::UpdateService& updates) {
  auto system = router.group("/api/system");
  system.get(
      "/update-status",
      [&updates](RequestContext& ctx) {
        auto status = updates.check(ctx.query().boolean("force"));
        return HttpResponse::json(nlohmann::json(services::update_status_read_json(status)));
      },
      {.query = &kUpdateStatusQuery});
}

// ---- The prefix's routes in the application ----------------------------------

void register_system_routes(Router& router) {
  register_system_update_routes(router, services::UpdateService::instance());
}

}  // namespace tikro::api
