/*
 * Maps `users` rows and their role names into UserRecord values, either one user by id or all
 * users at once, and writes signatures back inside the caller's session. load_user and
 * load_all_users share one column list and one row mapping, so both hand the signing code the same
 * fields. The session-level sign_user chains load, sign and store.
 */
#include "backend/security/user_store.hpp"

#include <unordered_map>

#include "backend/core/clock.hpp"

namespace tikro::security {
namespace {

constexpr std::string_view kUserColumns = R"sql(
  SELECT id, store_id, full_name, username, email, password_hash, pin_hash, security_code,
         is_active, two_factor_enabled, integrity_signature
  FROM users)sql";

UserRecord user_from_row(const db::Row& row) {
  UserRecord user;
  user.id = row.get_int("id");
  user.store_id = row.optional_int("store_id");
  // A null full_name or username reads as an empty string, and a null is_active or
  // two_factor_enabled reads as false. A row with nulls therefore still yields a record that can
  // be signed.
  user.full_name = row.optional_text("full_name").value_or("");
  user.username = row.optional_text("username").value_or("");
  user.email = row.optional_text("email");
  user.password_hash = row.optional_text("password_hash").value_or("");
  user.pin_hash = row.optional_text("pin_hash");
  user.security_code = row.optional_text("security_code");
  user.is_active = row.optional_bool("is_active").value_or(false);
  user.two_factor_enabled = row.optional_bool("two_factor_enabled").value_or(false);
  user.integrity_signature = row.optional_text("integrity_signature");
  return user;
}

}  // namespace

std::optional<UserRecord> load_user(db::Session& session, std::int64_t user_id) {
  auto row = session.query_one(std::string(kUserColumns) + " WHERE id = ?", {user_id});
  if (!row) return std::nullopt;
  UserRecord user = user_from_row(*row);
  user.roles = load_user_roles(session, user_id);
  return user;
}

std::vector<std::string> load_user_roles(db::Session& session, std::int64_t user_id) {
  std::vector<std::string> roles;
  // Binary order of the names (they are ASCII).
  for (const auto& role : session.query(R"sql(
        SELECT roles.name FROM user_roles JOIN roles ON roles.id = user_roles.role_id
        WHERE user_roles.user_id = ? ORDER BY roles.name)sql",
                                        {user_id})) {
    roles.push_back(role.get_text(0));
  }
  return roles;
}

std::vector<UserRecord> load_all_users(db::Session& session) {
  std::vector<UserRecord> users;
  std::unordered_map<std::int64_t, std::size_t> index;
  for (const auto& row : session.query(std::string(kUserColumns) + " ORDER BY id")) {
    // Each id is mapped to its position so the single roles query can attach names without running
    // one query per user.
    index[row.get_int("id")] = users.size();
    users.push_back(user_from_row(row));
  }
  // This query has no ORDER BY, so roles arrive in the database's order. user_signing_text sorts
  // them, so the signature does not depend on that order.
  for (const auto& row : session.query(R"sql(
        SELECT user_roles.user_id, roles.name FROM user_roles JOIN roles ON roles.id = user_roles.role_id)sql")) {
    auto it = index.find(row.get_int(0));
    // Role rows whose user_id is not among the loaded users are skipped.
    if (it != index.end()) users[it->second].roles.push_back(row.get_text(1));
  }
  return users;
}

void store_user_signature(db::Session& session, const UserRecord& user) {
  session.execute("UPDATE users SET integrity_signature = ?, updated_at = ? WHERE id = ?",
                  {user.integrity_signature, core::format_utc_storage(core::utc_now()), user.id});
}

bool sign_user(db::Session& session, std::int64_t user_id) {
  auto user = load_user(session, user_id);
  if (!user) return false;
  sign_user(*user);
  store_user_signature(session, *user);
  return true;
}

}  // namespace tikro::security
