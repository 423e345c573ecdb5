// Suppliers, their visits, expenses, payables and payments to suppliers.
// visit_at and paid_at hold the machine's local wall-clock time.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the five tables for suppliers and for what a store owes and spends. Each table follows
// the ones its foreign keys name: suppliers comes before supplier_visits, expenses and
// supplier_payables, and supplier_payables comes before supplier_payments. Every table except
// supplier_payments names its store through a not-null store_id; a payment reaches its store only
// through its payable. Every table here passes empty constraint and index lists and true as the
// last field.
std::vector<Table> business_tables() {
  using namespace tikro::db::schema;
  // Statuses start as Spanish words: a visit as programada, an expense as pagado with
  // repeat_monthly off, and a payable as pendiente with paid_amount 0. A new payable of 500000 is
  // therefore open for the whole 500000, and after 200000 is marked paid, original_amount minus
  // paid_amount leaves 300000. supplier_payments rows reference the payable, but the schema holds
  // no link between paid_amount and the sum of those rows. An expense may leave user_id and
  // supplier_id null.
  return {
      Table{"suppliers",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                varchar("name", 180).not_null(),
                varchar("contact_name", 180),
                varchar("phone", 40),
                varchar("email", 180),
                text("notes"),
                boolean("is_active").not_null().default_value("1"),
            },
            {}, {}, true},
      Table{"supplier_visits",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("supplier_id").not_null().references("suppliers"),
                datetime("visit_at").not_null(),
                text("notes"),
                varchar("status", 30).not_null().default_text("programada"),
            },
            {}, {}, true},
      Table{"expenses",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("user_id").references("users"),
                integer("supplier_id").references("suppliers"),
                varchar("category", 80).not_null(),
                varchar("concept", 240).not_null(),
                money("amount").not_null(),
                date("expense_date").not_null(),
                text("attachment"),
                varchar("status", 30).not_null().default_text("pagado"),
                boolean("repeat_monthly").not_null().default_value("0"),
                datetime("paid_at"),
            },
            {}, {}, true},
      Table{"supplier_payables",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("supplier_id").not_null().references("suppliers"),
                varchar("concept", 240).not_null(),
                money("original_amount").not_null(),
                money("paid_amount").not_null().default_value("0"),
                date("due_date"),
                varchar("status", 30).not_null().default_text("pendiente"),
            },
            {}, {}, true},
      Table{"supplier_payments",
            {
                id_column(),
                integer("payable_id").not_null().references("supplier_payables"),
                money("amount").not_null(),
                date("payment_date").not_null(),
                text("notes"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
