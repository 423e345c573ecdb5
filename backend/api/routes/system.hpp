#pragma once
// Routes under /api/system.
#include "backend/api/router.hpp"
#include "backend/services/update_service.hpp"

namespace tikro::api {

// The store's settings: currency, business mode, credit limit and receipt
// parameters (GET and PUT each; writes need the store administrator, the
// business mode's read a member of the staff).
void register_system_settings_routes(Router& router);

// GET /api/system/update-status?force=: the update check; no login needed,
// and every outcome is answered 200 with the status (failures in `error`).
void register_system_update_routes(Router& router, services::UpdateService& updates);
// POST /api/system/backup-database (each attempt is recorded for the store) and
// GET /api/system/last-backup (the last attempt, store administrator).
void register_system_backup_routes(Router& router);

}  // namespace tikro::api
