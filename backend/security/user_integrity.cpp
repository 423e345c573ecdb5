/*
 * Brings every stored user row to the current signature form at start-up, using the app_settings
 * marker to choose between a first full signing pass and a later upgrade pass. Both passes read
 * all users with their roles at once, sign through user_signature, write through user_store and
 * commit only when asked.
 */
#include "backend/security/user_integrity.hpp"

#include <algorithm>

#include "backend/core/clock.hpp"
#include "backend/models/roles.hpp"
#include "backend/security/user_store.hpp"

namespace tikro::security {
namespace {

using models::kStoreAdminRole;

bool has_role(const UserRecord& user, std::string_view role) {
  return std::find(user.roles.begin(), user.roles.end(), role) != user.roles.end();
}

bool marker_exists(db::Session& session) {
  return session.query_one("SELECT 1 FROM app_settings WHERE key = ?", {kUserIntegrityMarkerKey}).has_value();
}

void write_marker(db::Session& session) {
  const std::string now = core::format_utc_storage(core::utc_now());
  session.execute(
      "INSERT INTO app_settings (key, value, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
      {kUserIntegrityMarkerKey, "1", kUserIntegrityMarkerDescription, now, now});
}

void sign_and_store(db::Session& session, UserRecord& user) {
  sign_user(user);
  store_user_signature(session, user);
}

}  // namespace

void initialize_user_integrity(db::Session& session, bool commit) {
  const bool initialized = marker_exists(session);
  std::vector<UserRecord> users = load_all_users(session);

  if (!initialized) {
    for (auto& user : users) {
      const bool unsigned_row = !user.integrity_signature || user.integrity_signature->empty();
      if (unsigned_row || verify_user_signature(user)) sign_and_store(session, user);
    }
    write_marker(session);
    if (commit) session.commit();
    return;
  }

  for (auto& user : users) {
    if (!user.integrity_signature || user.integrity_signature->empty()) continue;
    // Only rows still in the older form that verify are upgraded. Current-form rows and failing
    // rows stay as they are, so a second start finds nothing to do.
    if (!is_legacy_signature(*user.integrity_signature) || !verify_user_signature(user)) continue;
    const bool has_security_code = user.security_code && !user.security_code->empty();
    if (has_role(user, kStoreAdminRole) && has_security_code && !user.two_factor_enabled) {
      // This is set before sign_and_store because the current form signs two_factor_enabled.
      // Signing first would store a signature that no longer matches the column.
      user.two_factor_enabled = true;
      session.execute("UPDATE users SET two_factor_enabled = TRUE WHERE id = ?", {user.id});
    }
    sign_and_store(session, user);
  }
  if (commit) session.commit();
}

}  // namespace tikro::security
