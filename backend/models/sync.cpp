// The outbox of records waiting to be synchronised.
#include "backend/models/tables.hpp"

namespace tikro::models {

// Returns the outbox. Each row names an entity by type and text id, gives an operation and a JSON
// payload, starts as pending with attempts at 0, and keeps its last error as text.
std::vector<Table> sync_tables() {
  using namespace tikro::db::schema;
  return {
      Table{"sync_queue",
            {
                id_column(),
                varchar("entity_type", 80).not_null(),
                varchar("entity_id", 80).not_null(),
                varchar("operation", 40).not_null(),
                json("payload").not_null(),
                varchar("status", 30).not_null().default_text("pending"),
                integer("attempts").not_null().default_value("0"),
                text("last_error"),
            },
            {}, {}, true},
  };
}

}  // namespace tikro::models
