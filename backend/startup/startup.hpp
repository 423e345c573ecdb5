#pragma once
// The start-up routine that brings a database of any earlier version to the
// current schema and fills in the fixed records. The launcher runs it before
// it picks the server's role and every API server runs it again at start;
// every step checks before it changes, so a run after a run changes nothing.
//
// On a SQLite engine, in this order:
//   1. journal_mode DELETE and synchronous FULL, so the database file alone
//      holds every committed change;
//   2. every missing table, with its constraints and indexes (existing tables
//      are left as they are);
//   3. the compatibility upgrades of older files (compatibility_upgrades.hpp);
//   4. in one session: the seed (seed.hpp), the user-integrity and the
//      stock-repair hooks (startup_hooks.hpp), commit;
//   5. the four triggers that make the database refuse negative stock.
// Each step commits on its own and writes the storage back; a failing
// statement aborts the routine with the database error and the steps
// already committed stay.
#include <memory>

#include "backend/database/engine.hpp"

namespace tikro::startup {

// Runs on the process engine.
void create_db_and_tables();
// Runs on the given engine (tests, and callers that built their own).
void create_db_and_tables(const std::shared_ptr<db::Engine>& engine);

// The names of the triggers that refuse a negative stock quantity.
inline constexpr const char* kStockTriggerNames[] = {
    "inventory_nonnegative_insert", "inventory_nonnegative_update",
    "inventory_expirations_nonnegative_insert", "inventory_expirations_nonnegative_update"};

}  // namespace tikro::startup
