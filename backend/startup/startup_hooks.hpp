#pragma once
// Work that the start-up routine runs after the seed, inside the same
// session and before its commit. Each hook joins the caller's transaction and
// never commits.
#include <cstdint>

#include "backend/database/session.hpp"

namespace tikro::startup {

// Signs the user rows once and upgrades older signatures
// (security::initialize_user_integrity, joining this session).
void initialize_user_integrity_hook(db::Session& session);

// Normalises stored stock (no negative quantities, whole numbers for unit
// products; services::repair_existing_stock, joining this session).
void repair_existing_stock_hook(db::Session& session);

// Whether the store's daily sums of sales are complete and current
// (services::sales_summary_fresh).
bool sales_summary_fresh_hook(db::Session& session, std::int64_t store_id);

// Rebuilds the store's daily sums of sales when they are missing or stale
// (services::refresh_sales_summary, joining this session); returns whether
// it rebuilt.
bool refresh_sales_summary_hook(db::Session& session, std::int64_t store_id);

}  // namespace tikro::startup
