#pragma once
// Routes under /api/system.
#include "backend/api/router.hpp"
#include "backend/services/update_service.hpp"

namespace tikro::api {

// GET /api/system/update-status?force=: the update check; no login needed,
// and every outcome is answered 200 with the status (failures in `error`).
void register_system_update_routes(Router& router, services::UpdateService& updates);

}  // namespace tikro::api
