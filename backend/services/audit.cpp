/*
 * Writes one audit row through the caller's session, stamping created_at and updated_at with a
 * single UTC reading so the two always match.
 */
#include "backend/services/audit.hpp"

#include "backend/core/clock.hpp"

namespace tikro::services {

void add_audit(db::Session& session, std::string_view action, std::string_view entity_type,
               const AuditEntityId& entity_id, std::optional<std::int64_t> user_id,
               std::optional<std::int64_t> store_id, const nlohmann::json& metadata) {
  const std::string now = core::format_utc_storage(core::utc_now());
  std::optional<std::string> metadata_text;
  // Indent -1 gives one-line JSON, and invalid UTF-8 inside strings is replaced instead of thrown,
  // so odd metadata cannot abort the caller's work.
  if (!metadata.is_null()) metadata_text = metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  session.execute(R"sql(
    INSERT INTO audit_logs (user_id, store_id, action, entity_type, entity_id, metadata_json, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql",
                  {user_id, store_id, action, entity_type, entity_id.text(), metadata_text, now, now});
}

}  // namespace tikro::services
