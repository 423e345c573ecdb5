// Cash register sessions, manual movements, closures and reconciliations.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the four cash tables. cash_registers comes first because each of the other three names a
// register through a not-null cash_register_id, and all four name a store and a user. A register
// row is one session: it starts with status open and an opening_amount of 0 unless one is given,
// and closing_amount, opened_at and closed_at stay null until they are set. Movements, closures
// and reconciliations all start with sync_status pending.
std::vector<Table> cash_tables() {
  using namespace tikro::db::schema;
  // Closures and reconciliations store the expected amount, the counted amount and the difference
  // side by side as not-null money, so the difference is written with the row; the schema does not
  // compute it from the other two. A closure's base_leave_amount and withdrawal_amount default to
  // 0, and its counted_breakdown is free text. A reconciliation splits the sales into cash,
  // transfer, credit and mixed, and adds cash refunds and tickets_count, all defaulting to 0. It
  // names both user_id and performed_by_id, and these may be different users.
  return {
      Table{"cash_registers",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("user_id").not_null().references("users"),
                varchar("name", 80).not_null().default_text("Caja principal"),
                money("opening_amount").not_null().default_value("0"),
                money("closing_amount"),
                datetime("opened_at"),
                datetime("closed_at"),
                text("observations"),
                varchar("status", 30).not_null().default_text("open"),
            },
            {}, {}, true},
      Table{"cash_movements",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("cash_register_id").not_null().references("cash_registers"),
                integer("user_id").not_null().references("users"),
                varchar("movement_type", 20).not_null(),
                varchar("reason", 120).not_null(),
                money("amount").not_null(),
                text("observation"),
                varchar("sync_status", 30).not_null().default_text("pending"),
            },
            {}, {}, true},
      Table{"cash_closures",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("cash_register_id").not_null().references("cash_registers"),
                integer("user_id").not_null().references("users"),
                money("expected_total").not_null(),
                money("counted_total").not_null(),
                money("difference").not_null(),
                money("base_leave_amount").not_null().default_value("0"),
                money("withdrawal_amount").not_null().default_value("0"),
                text("counted_breakdown"),
                varchar("status", 30).not_null().default_text("cerrada"),
                varchar("sync_status", 30).not_null().default_text("pending"),
            },
            {}, {}, true},
      Table{"cash_reconciliations",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("cash_register_id").not_null().references("cash_registers"),
                integer("user_id").not_null().references("users"),
                integer("performed_by_id").not_null().references("users"),
                money("expected_cash").not_null(),
                money("counted_cash").not_null(),
                money("difference").not_null(),
                money("sales_cash").not_null().default_value("0"),
                money("sales_transfer").not_null().default_value("0"),
                money("sales_credit").not_null().default_value("0"),
                money("sales_mixed").not_null().default_value("0"),
                money("refunds_cash").not_null().default_value("0"),
                integer("tickets_count").not_null().default_value("0"),
                text("notes"),
                varchar("status", 30).not_null().default_text("cuadrado"),
                varchar("sync_status", 30).not_null().default_text("pending"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
