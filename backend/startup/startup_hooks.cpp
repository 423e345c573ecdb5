/*
 * Forwards each start-up hook to its service. The caller's session is passed through unchanged, so
 * every hook works inside the caller's transaction, and the integrity call is told not to commit.
 */
#include "backend/startup/startup_hooks.hpp"

#include "backend/security/user_integrity.hpp"
#include "backend/services/sales_summary.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::startup {

using namespace db;

void initialize_user_integrity_hook(Session& session) {
  security::initialize_user_integrity(session, /*commit=*/false);
}

void repair_existing_stock_hook(Session& session) { services::repair_existing_stock(session); }

bool sales_summary_fresh_hook(Session& session, std::int64_t store_id) {
  return services::sales_summary_fresh(session, store_id);
}

bool refresh_sales_summary_hook(Session& session, std::int64_t store_id) {
  return services::refresh_sales_summary(session, store_id);
}

}  // namespace tikro::startup
