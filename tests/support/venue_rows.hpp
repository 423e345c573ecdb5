#pragma once
// Venue rows written with plain SQL, for tests of rules that look at them
// (a game table and an account on it).
#include <cstdint>
#include <string>

#include "backend/database/session.hpp"

namespace tikro::testing {

// A billiards table of the store; returns its id. Does not commit.
std::int64_t insert_venue_table(db::Session& session, std::int64_t store_id, const std::string& name);
// An account on the table with the given status ("open", "closed",
// "cancelled"); returns its id. Does not commit.
std::int64_t insert_table_account(db::Session& session, std::int64_t store_id, std::int64_t table_id,
                                  std::int64_t user_id, const std::string& status);

}  // namespace tikro::testing
