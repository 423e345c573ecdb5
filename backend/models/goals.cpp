// Monthly sales goals, recorded losses and reminders.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns goals, losses and reminders, each tied to a store. period_month holds up to seven
// characters, and the unique pair of store_id and period_month allows one goal per store and
// month.
std::vector<Table> goal_tables() {
  using namespace tikro::db::schema;
  // A loss may name a user and a product. Its quantity defaults to 0 but its amount must be given,
  // so a loss can be recorded by money alone. Reminders start as pendiente with repeat_monthly
  // off, and reminder_type is free text of up to fifty characters.
  return {
      Table{"business_goals",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                varchar("period_month", 7).not_null(),
                money("target_amount").not_null(),
            },
            {unique_constraint({"store_id", "period_month"}, "uq_business_goal_month")},
            {}, true},
      Table{"business_losses",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                integer("user_id").references("users"),
                integer("product_id").references("products"),
                varchar("reason", 80).not_null(),
                quantity("quantity").not_null().default_value("0"),
                money("amount").not_null(),
                date("loss_date").not_null(),
                text("notes"),
            },
            {}, {}, true},
      // due_at is local wall-clock time.
      Table{"reminders",
            {
                id_column(),
                integer("store_id").not_null().references("stores"),
                varchar("title", 180).not_null(),
                varchar("reminder_type", 50).not_null(),
                datetime("due_at").not_null(),
                text("notes"),
                boolean("repeat_monthly").not_null().default_value("0"),
                varchar("status", 30).not_null().default_text("pendiente"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
