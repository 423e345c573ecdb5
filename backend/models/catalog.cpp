// Categories, brands, products and their prices.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the catalog tables in dependency order: categories and brands first, then products,
// which may name one of each, then product_prices. A price names a product and optionally a store
// and a zone. Category and brand names are unique, and so are a product's sku and barcode,
// although barcode may be null.
std::vector<Table> catalog_tables() {
  using namespace tikro::db::schema;
  // A product carries its own discount on its row: a discount_type, a discount_value that is 0 by
  // default, a reason and an optional date range. Prices live apart from products, in COP unless
  // another currency is given. Because store_id and zone_id are nullable, a null in either one
  // marks a price that is not bound to that scope.
  return {
      Table{"categories",
            {
                id_column(),
                varchar("name", 140).not_null().unique_key(),
                text("description"),
            },
            {}, {}, true},
      Table{"brands",
            {
                id_column(),
                varchar("name", 140).not_null().unique_key(),
            },
            {}, {}, true},
      Table{"products",
            {
                id_column(),
                varchar("central_product_id", 80).indexed(),
                integer("category_id").references("categories"),
                integer("brand_id").references("brands"),
                varchar("sku", 80).not_null().unique_key(),
                varchar("barcode", 80).unique_key(),
                varchar("name", 180).not_null(),
                text("description"),
                varchar("unit", 10).not_null().default_text("UND"),
                boolean("is_bulk").not_null().default_value("0"),
                boolean("controls_expiration").not_null().default_value("0"),
                varchar("image_path", 240),
                boolean("is_active").not_null().default_value("1"),
                varchar("discount_type", 20),
                money("discount_value").not_null().default_value("0"),
                varchar("discount_reason", 80),
                date("discount_starts_at"),
                date("discount_ends_at"),
            },
            {}, {}, true},
      // One row per scope (product, store or none, zone or none).
      Table{"product_prices",
            {
                id_column(),
                integer("product_id").not_null().references("products"),
                integer("store_id").references("stores"),
                integer("zone_id").references("zones"),
                varchar("currency", 3).not_null().default_text("COP"),
                money("price").not_null(),
                boolean("is_active").not_null().default_value("1"),
            },
            {unique_constraint({"product_id", "store_id", "zone_id"}, "uq_product_price_scope")},
            {}, true},
  };
}

}  // namespace tikro::models
