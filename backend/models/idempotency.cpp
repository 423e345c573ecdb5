// The answers of writes that a client may send again: one row per key that a
// user gave one endpoint, kept with the answer for a day.
#include "backend/models/tables.hpp"

namespace tikro::models {

std::vector<Table> idempotency_tables() {
  using namespace tikro::db::schema;
  return {
      Table{"idempotency_keys",
            {
                id_column(),
                integer("user_id").not_null(),
                varchar("endpoint", 300).not_null(),
                varchar("idempotency_key", 128).not_null(),
                varchar("request_hash", 64).not_null(),
                integer("status_code"),
                text("response_body"),
            },
            {unique_constraint({"user_id", "endpoint", "idempotency_key"})},
            {Index{{"created_at"}, "ix_idempotency_keys_created_at"}},
            true},
  };
}

}  // namespace tikro::models
