// Shifts planned for the staff.
#include "backend/models/tables.hpp"

namespace tikro::models {

std::vector<Table> personnel_tables() {
  using namespace tikro::db::schema;
  return {
      // An end_time not later than start_time means the shift ends the next day.
      Table{"employee_schedules",
            {
                id_column(),
                integer("employee_id").not_null().references("users"),
                integer("store_id").references("stores"),
                date("shift_date").not_null(),
                time("start_time").not_null(),
                time("end_time").not_null(),
                integer("break_minutes").not_null().default_value("0"),
                varchar("role_name", 80).not_null(),
                varchar("cash_register", 80),
                varchar("status", 30).not_null().default_text("programado"),
                varchar("repeat_type", 40).not_null().default_text("none"),
                text("notes"),
                integer("created_by").references("users"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
