// The key-value system settings.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns app_settings, where each unique key maps to a required text value, so every setting is
// stored as text.
std::vector<Table> settings_tables() {
  using namespace tikro::db::schema;
  return {
      Table{"app_settings",
            {
                id_column(),
                varchar("key", 120).not_null().unique_key(),
                text("value").not_null(),
                varchar("description", 240),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
