#pragma once
// The fixed upgrades that bring tables made by earlier versions to the
// current shape. Each step does nothing when its table does not
// exist or already has what the step adds. The tables' column lists are read
// once, before the first step; a step that adds columns runs
// "ALTER TABLE {table} ADD COLUMN {column} {definition}" for each missing one,
// all of a table in one transaction, then writes the storage back.
//
//  - missing columns of products, users, cash_registers, cash_closures,
//    customers, sales, sale_details, expenses, inventory_expirations,
//    inventory_movements and reminders;
//  - inventory_expirations whose unique rule is (product_id, store_id,
//    expiration_date) is rebuilt with the batch number in the rule, so that
//    lots of one date with different batches can coexist;
//  - duplicated pending monthly expenses are reduced to the oldest row;
//  - the retired products.cost_price column is dropped.
//
// On PostgreSQL the column lists come from information_schema, an added
// column takes its current declaration (models/), and the lot rebuild does
// not apply (a central database never had the older rule).
#include "backend/database/connection.hpp"

namespace tikro::startup {

// `connection` must not be inside a transaction: the lot rebuild switches
// foreign-key enforcement, which SQLite allows only between transactions.
void apply_compatibility_upgrades(db::Connection& connection);

}  // namespace tikro::startup
