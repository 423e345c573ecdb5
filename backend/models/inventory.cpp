// Stock per product and store, its dated lots, and the movement journal.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the stock tables, which all name a product and a store. inventory keeps one row per
// product and store, with quantity and reserved_quantity both starting at 0. inventory_expirations
// splits stock into lots by date and batch. inventory_movements is the journal; a movement may
// name a sale and starts with sync_status pending.
std::vector<Table> inventory_tables() {
  using namespace tikro::db::schema;
  // batch_number is not null and defaults to empty, so a lot without a number still takes part in
  // the four-column unique key. Two such rows for the same product, store and date therefore
  // collide, where null values would not. Movements keep batch_number nullable.
  return {
      Table{"inventory",
            {
                id_column(),
                integer("product_id").not_null().references("products"),
                integer("store_id").not_null().references("stores"),
                quantity("quantity").not_null().default_value("0"),
                quantity("reserved_quantity").not_null().default_value("0"),
            },
            {unique_constraint({"product_id", "store_id"}, "uq_inventory_product_store")},
            {}, true},
      // The empty batch number stands for a lot without one.
      Table{"inventory_expirations",
            {
                id_column(),
                integer("product_id").not_null().references("products"),
                integer("store_id").not_null().references("stores"),
                date("expiration_date").not_null(),
                varchar("batch_number", 80).not_null().default_text(""),
                quantity("quantity").not_null().default_value("0"),
            },
            {unique_constraint({"product_id", "store_id", "expiration_date", "batch_number"},
                               "uq_inventory_expiration")},
            {}, true},
      Table{"inventory_movements",
            {
                id_column(),
                integer("product_id").not_null().references("products"),
                integer("store_id").not_null().references("stores"),
                integer("sale_id").references("sales"),
                varchar("movement_type", 40).not_null(),
                quantity("quantity").not_null(),
                date("expiration_date"),
                varchar("batch_number", 80),
                text("reason"),
                varchar("sync_status", 30).not_null().default_text("pending"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
