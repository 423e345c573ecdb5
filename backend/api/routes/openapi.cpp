// GET /api/openapi.json: the API's description (backend/api/openapi.hpp),
// for this machine without a token and for the store's administrator.
#include "backend/api/caller.hpp"
#include "backend/api/local_peer.hpp"
#include "backend/api/openapi.hpp"
#include "backend/api/routes/routes.hpp"

namespace tikro::api {

// The routes of this file raise no service codes.
const ErrorStatusTable kOpenApiErrors{};

void register_openapi_routes(Router& router) {
  auto openapi = router.group("/api", kOpenApiErrors);
  openapi.get("/openapi.json", [](RequestContext& ctx) {
    if (!is_local_peer(ctx.request().remote_addr, LocalPeerRule::kLoopbackAddresses)) {
      require_roles(ctx, {kStoreAdminRole});
    }
    return HttpResponse::json(openapi_description());
  });
}

}  // namespace tikro::api
