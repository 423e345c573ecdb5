#pragma once
// Work that the start-up routine runs after the seed, inside the same
// session and before its commit. Each hook joins the caller's transaction and
// never commits.
#include "backend/database/session.hpp"

namespace tikro::startup {

// Signs the user rows once and upgrades older signatures
// (security::initialize_user_integrity, joining this session).
void initialize_user_integrity_hook(db::Session& session);

// Normalises stored stock (no negative quantities, whole numbers for unit
// products; services::repair_existing_stock, joining this session).
void repair_existing_stock_hook(db::Session& session);

}  // namespace tikro::startup
