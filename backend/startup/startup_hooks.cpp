#include "backend/startup/startup_hooks.hpp"

#include "backend/security/user_integrity.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::startup {

using namespace db;

void initialize_user_integrity_hook(Session& session) {
  security::initialize_user_integrity(session, /*commit=*/false);
}

void repair_existing_stock_hook(Session& session) { services::repair_existing_stock(session); }

}  // namespace tikro::startup
