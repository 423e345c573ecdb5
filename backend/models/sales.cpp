// Sales and their lines.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns sales and then their lines; sales must come first because sale_details references it
// through an indexed, not-null sale_id. local_uuid is required and unique, so two sales with the
// same value cannot both be stored. A sale's customer and register are optional.
std::vector<Table> sales_tables() {
  using namespace tikro::db::schema;
  // A sale stores subtotal, discount_total, tax_total and total as separate values, and the schema
  // does not derive any of them from the others. The payment is split into cash_received and
  // transfer_received, payment_method defaults to cash, and cash_tendered and cash_change are
  // nullable. credit_balance defaults to 0, and electronic_invoice_status defaults to
  // not_required. On a line, quantity is required, while sold_quantity and sale_unit are optional.
  return {
      Table{"sales",
            {
                id_column(),
                varchar("local_uuid", 80).not_null().unique_key(),
                integer("store_id").not_null().references("stores"),
                integer("user_id").not_null().references("users"),
                integer("customer_id").references("customers"),
                integer("cash_register_id").references("cash_registers"),
                money("subtotal").not_null(),
                money("discount_total").not_null().default_value("0"),
                varchar("discount_reason", 80),
                money("tax_total").not_null().default_value("0"),
                money("total").not_null(),
                date("credit_due_date"),
                money("credit_balance").not_null().default_value("0"),
                varchar("payment_method", 40).not_null().default_text("cash"),
                money("cash_received").not_null().default_value("0"),
                money("transfer_received").not_null().default_value("0"),
                money("cash_tendered"),
                money("cash_change"),
                text("cash_breakdown"),
                varchar("electronic_invoice_status", 40).not_null().default_text("not_required"),
                varchar("sync_status", 30).not_null().default_text("pending"),
            },
            // A store's sales of a time window, a register's sales, and each
            // customer's total (the register's cash and the owner's figures).
            {},
            {Index{{"store_id", "created_at"}, "ix_sales_store_created_at"},
             Index{{"cash_register_id"}, "ix_sales_cash_register_id"},
             Index{{"store_id", "customer_id", "total"}, "ix_sales_store_customer"}},
            true},
      Table{"sale_details",
            {
                id_column(),
                integer("sale_id").not_null().references("sales").indexed(),
                integer("product_id").not_null().references("products"),
                varchar("item_name", 180),  // a free line's own name
                quantity("quantity").not_null(),
                quantity("sold_quantity"),
                varchar("sale_unit", 10),
                money("unit_price").not_null(),
                money("discount_total").not_null().default_value("0"),
                money("total").not_null(),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
