// Game tables, their tombstones, and the accounts opened on them.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the venue tables in reference order: the tables first, then their tombstones and
// accounts, then each account's segments and lines. A table's name is unique within its store, and
// each table has a kind, a billing mode and a rate. A tombstone is keyed by table_id, so a table
// has at most one, and it records who removed the table and when.
std::vector<Table> venue_tables() {
  using namespace tikro::db::schema;
  // An account keeps table_name, billing and rate as its own columns beside table_id.
  // active_table_id is a second, nullable reference with a unique key, so while it is set only one
  // account can hold a given table. sale_id is unique too, so a sale settles at most one account.
  // Time is kept as elapsed_seconds plus running_since, and revision starts at 1. A segment
  // records a table and a destination, with the time, games and amount for that part.
  return {
      Table{"venue_tables",
            {
                id_column(),
                integer("store_id").not_null().references("stores").indexed(),
                varchar("name", 80).not_null(),
                varchar("kind", 20).not_null(),
                varchar("billing", 20).not_null(),
                money("rate").not_null(),
                boolean("is_active").not_null().default_value("1"),
            },
            {unique_constraint({"store_id", "name"})}, {}, true},
      // Tables are never removed: old accounts and segments point at them.
      Table{"deleted_venue_tables",
            {
                integer("table_id").primary().references("venue_tables"),
                integer("user_id").not_null().references("users"),
                datetime("deleted_at").not_null(),
            },
            {}, {}, false},
      // active_table_id is unique, which keeps one open account per table.
      Table{"table_accounts",
            {
                id_column(),
                integer("store_id").not_null().references("stores").indexed(),
                integer("table_id").not_null().references("venue_tables"),
                integer("active_table_id").references("venue_tables").unique_key(),
                integer("user_id").not_null().references("users"),
                varchar("label", 100).not_null().default_text(""),
                varchar("table_name", 80).not_null(),
                varchar("billing", 20).not_null(),
                money("rate").not_null(),
                varchar("status", 20).not_null().default_text("open"),
                integer("revision").not_null().default_value("1"),
                integer("elapsed_seconds").not_null().default_value("0"),
                datetime("running_since"),
                integer("games").not_null().default_value("0"),
                integer("sale_id").references("sales").unique_key(),
                datetime("closed_at"),
            },
            {}, {}, true},
      Table{"table_account_segments",
            {
                id_column(),
                integer("account_id").not_null().references("table_accounts").indexed(),
                integer("table_id").not_null().references("venue_tables"),
                integer("destination_id").not_null().references("venue_tables"),
                integer("user_id").not_null().references("users"),
                varchar("table_name", 80).not_null(),
                varchar("billing", 20).not_null(),
                money("rate").not_null(),
                integer("elapsed_seconds").not_null(),
                integer("games").not_null(),
                money("amount").not_null(),
                datetime("started_at").not_null(),
                datetime("ended_at").not_null(),
            },
            {}, {}, false},
      Table{"table_account_lines",
            {
                id_column(),
                integer("account_id").not_null().references("table_accounts").indexed(),
                integer("product_id").not_null().references("products"),
                varchar("name", 180).not_null(),
                varchar("unit", 10).not_null(),
                quantity("quantity").not_null(),
                money("unit_price").not_null(),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
