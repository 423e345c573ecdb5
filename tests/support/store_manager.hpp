#pragma once
// An administrator of a store with a two-factor secret, whose current code
// approves what needs an administrator's code (credit sales, refunds).
#include <cstdint>
#include <string>

#include "tests/support/user_db.hpp"

namespace tikro::testing {

// Adds the signed administrator "gerente" of the store; returns its id.
std::int64_t insert_store_manager(security::testing::UserDb& db, std::int64_t store_id);
// Its code of the current 30-second step.
std::string store_manager_code();

}  // namespace tikro::testing
