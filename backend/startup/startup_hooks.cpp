#include "backend/startup/startup_hooks.hpp"

#include "backend/security/user_integrity.hpp"

namespace tikro::db {

void initialize_user_integrity_hook(Session& session) {
  security::initialize_user_integrity(session, /*commit=*/false);
}

void repair_existing_stock_hook(Session& /*session*/) {}

}  // namespace tikro::db
