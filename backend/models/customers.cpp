// Customers and the payments they make against their store credit.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns customers and then their payment records. Customers must come first because each record
// names a customer through a not-null customer_id, along with a store and, optionally, the user
// who took the payment.
std::vector<Table> customer_tables() {
  using namespace tikro::db::schema;
  // A customer's store_id is nullable, and document_number is unique but may be null.
  // credit_balance starts at 0, and credit_due_date is optional. The discount is a percentage with
  // two decimals, so its 5,2 precision allows values up to 999.99. It is stored with has_discount,
  // optional start and end dates, and discount_min_monthly_sales, which defaults to 0.
  return {
      Table{"customers",
            {
                id_column(),
                integer("store_id").references("stores"),
                varchar("document_type", 20),
                varchar("document_number", 40).unique_key(),
                varchar("full_name", 180).not_null(),
                varchar("phone", 40),
                varchar("email", 180),
                varchar("address", 240),
                text("notes"),
                varchar("status", 30).not_null().default_text("activo"),
                money("credit_balance").not_null().default_value("0"),
                date("credit_due_date"),
                boolean("has_discount").not_null().default_value("0"),
                numeric("discount_percentage", 5, 2).not_null().default_value("0"),
                varchar("discount_reason", 80),
                date("discount_starts_at"),
                date("discount_ends_at"),
                integer("discount_min_monthly_sales").not_null().default_value("0"),
            },
            {}, {}, true},
      Table{"customer_payment_records",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("customer_id").not_null().references("customers"),
                integer("user_id").references("users"),
                money("amount").not_null(),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
