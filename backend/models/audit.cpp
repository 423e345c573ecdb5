// The audit log: one row per significant change, only ever added.
#include "backend/models/tables.hpp"

namespace tikro::models {

std::vector<Table> audit_tables() {
  using namespace tikro::db::schema;
  return {
      Table{"audit_logs",
            {
                id_column(),
                integer("user_id").references("users"),
                integer("store_id").references("stores"),
                varchar("action", 120).not_null(),
                varchar("entity_type", 80).not_null(),
                varchar("entity_id", 80),
                json("metadata_json"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
