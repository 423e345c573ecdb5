#pragma once
// The audit log: one `audit_logs` row per significant change. add_audit joins
// the caller's unit of work: the caller's commit stores the row and a
// rollback drops it; it never commits by itself.
//
//   services::add_audit(session, "personal.crear_usuario", "user", user_id,
//                       caller.id, caller.store_id, {{"username", username}});
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/database/session.hpp"

namespace tikro::services {

// The identifier of the thing acted on, always stored as text: an integer id
// is written in decimal, a text id as it is, none as NULL.
class AuditEntityId {
 public:
  AuditEntityId() = default;
  AuditEntityId(std::nullopt_t) {}
  template <std::integral T>
  AuditEntityId(T id) : text_(std::to_string(id)) {}
  AuditEntityId(std::string id) : text_(std::move(id)) {}
  AuditEntityId(std::string_view id) : text_(std::string(id)) {}
  AuditEntityId(const char* id) : text_(std::string(id)) {}
  template <std::integral T>
  AuditEntityId(std::optional<T> id) {
    if (id) text_ = std::to_string(*id);
  }

  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

// Adds one row with created_at/updated_at = now (UTC). `metadata` null
// stores NULL; any other JSON value is stored as its JSON text.
void add_audit(db::Session& session, std::string_view action, std::string_view entity_type,
               const AuditEntityId& entity_id, std::optional<std::int64_t> user_id,
               std::optional<std::int64_t> store_id, const nlohmann::json& metadata = nullptr);

}  // namespace tikro::services
