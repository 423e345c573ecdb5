#include "backend/database/startup_hooks.hpp"

namespace tikro::db {

void initialize_user_integrity_hook(Session& /*session*/) {}

void repair_existing_stock_hook(Session& /*session*/) {}

}  // namespace tikro::db
