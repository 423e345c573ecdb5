// The daily sums of a store's sales, kept beside the sales so that the
// owner's figures of a long period read a few thousand rows instead of every
// sale line. Days and hours are local (the machine's time zone, whose
// identity sales_summary_state keeps); money in whole cents and quantities in
// thousandths, so that every sum stays exact. A span is "day" (span_start
// the local date) or "month" (span_start its first day).
#include "backend/models/tables.hpp"

namespace tikro::models {

std::vector<Table> sales_summary_tables() {
  using namespace tikro::db::schema;
  return {
      Table{"sales_day_totals",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                date("sale_date").not_null(),
                varchar("payment_method", 40).not_null(),
                integer("tickets").not_null(),
                integer("total_cents").not_null(),
                integer("cash_cents").not_null(),
                integer("units_milli").not_null(),
            },
            {unique_constraint({"store_id", "sale_date", "payment_method"})},
            {},
            false},
      Table{"sales_hour_totals",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                date("sale_date").not_null(),
                integer("sale_hour").not_null(),
                integer("tickets").not_null(),
                integer("total_cents").not_null(),
            },
            {unique_constraint({"store_id", "sale_date", "sale_hour"})},
            {},
            false},
      Table{"product_sales_totals",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                varchar("span", 5).not_null(),
                date("span_start").not_null(),
                integer("product_id").not_null().references("products"),
                integer("quantity_milli").not_null(),
                integer("total_cents").not_null(),
                datetime("last_sale_at").not_null(),
            },
            {unique_constraint({"store_id", "span", "span_start", "product_id"})},
            {},
            false},
      Table{"customer_sales_totals",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                varchar("span", 5).not_null(),
                date("span_start").not_null(),
                integer("customer_id").not_null().references("customers"),
                integer("tickets").not_null(),
                integer("total_cents").not_null(),
            },
            {unique_constraint({"store_id", "span", "span_start", "customer_id"})},
            {},
            false},
      // One row per store whose sums are complete: the time zone they were
      // counted in (see services::sales_summary_zone_key).
      Table{"sales_summary_state",
            {
                id_column(),
                integer("store_id").not_null().references("stores").unique_key(),
                varchar("zone_key", 80).not_null(),
                datetime("rebuilt_at").not_null(),
            },
            {},
            {},
            false},
  };
}

}  // namespace tikro::models
