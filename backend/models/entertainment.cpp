// Bundles, the rounds served to table accounts, which sale line paid which
// round item, and the stock movements given back.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the tables that tie rounds on a table account to sales and stock. All four pass false as
// the last field. A bundle is a store's JSON configuration. A round holds its items as JSON, and
// source_id may point to another round.
std::vector<Table> entertainment_tables() {
  using namespace tikro::db::schema;
  // The two unique pairs on rounds keep number and request_id each unique within an account, so
  // the database refuses a repeated request_id on the same account. round_sale_items is keyed by
  // sale_detail_id, so a sale line pays at most one item, identified by round_id and item_index.
  // inventory_reversals is keyed by movement_id, so a movement appears there at most once.
  return {
      Table{"entertainment_bundles",
            {
                id_column(),
                integer("store_id").not_null().references("stores").indexed(),
                json("configuration").not_null(),
            },
            {}, {}, false},
      Table{"entertainment_rounds",
            {
                id_column(),
                integer("account_id").not_null().references("table_accounts").indexed(),
                integer("number").not_null(),
                varchar("request_id", 36).not_null(),
                varchar("request_hash", 64).not_null(),
                integer("user_id").not_null().references("users"),
                varchar("user_name", 180).not_null(),
                datetime("created_at").not_null(),
                varchar("status", 20).not_null().default_text("confirmed"),
                integer("source_id").references("entertainment_rounds"),
                json("items").not_null(),
            },
            {unique_constraint({"account_id", "number"}),
             unique_constraint({"account_id", "request_id"})},
            {}, false},
      Table{"round_sale_items",
            {
                integer("sale_detail_id").primary().references("sale_details"),
                integer("round_id").not_null().references("entertainment_rounds").indexed(),
                integer("item_index").not_null(),
            },
            {}, {}, false},
      Table{"inventory_reversals",
            {
                integer("movement_id").primary().references("inventory_movements"),
            },
            {}, {}, false},
  };
}

}  // namespace tikro::models
