/*
 * Manages a store's personnel for a calling user. It lists the store's users with their first role
 * and builds a dashboard of users, the operator role's permissions, open cash registers and recent
 * audit entries. It also creates, edits, blocks, unblocks and expels users. Each change goes
 * through the same steps: the target must belong to the caller's store and its signed row must
 * verify (unless credentials are being reset). Changes that remove access pass a lock-out check
 * under the store lock. The columns are written, the row is re-signed, an audit record is added,
 * the user is read back, and everything is committed in one transaction.
 */
#include "backend/services/personnel_service.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/database_error.hpp"
#include "backend/models/roles.hpp"
#include "backend/security/password.hpp"
#include "backend/security/user_signature.hpp"
#include "backend/security/user_store.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/auth_service.hpp"

namespace tikro::services {
namespace {

using models::kStoreAdminRole;
// The role name shown for a user with no linked role.
constexpr std::string_view kNoRole = "Sin rol";
// The cash_registers.status value of a register that is still open.
constexpr std::string_view kOpenRegister = "open";


constexpr std::string_view kOperatorRoleDescription =
    "Operador local con funciones de venta, caja e inventario segun permisos.";

using core::refuse;

// Exact match against the role names loaded with the user record.
bool holds(const security::UserRecord& user, std::string_view role) {
  return std::find(user.roles.begin(), user.roles.end(), role) != user.roles.end();
}

// A user's role name: the first role linked to it (by role id, the same on
// every engine), or "Sin rol".
constexpr std::string_view kStoreUserSelect = R"sql(
  SELECT u.id, u.store_id, u.full_name, u.username, u.email, u.phone, u.is_active, u.last_access_at,
         u.current_cash_register, u.pin_hash,
         (SELECT r.name FROM user_roles ur JOIN roles r ON r.id = ur.role_id
          WHERE ur.user_id = u.id ORDER BY r.id LIMIT 1) AS role_name
  FROM users u)sql";

// Missing name fields become "", and a NULL is_active reads as inactive. Only the presence of a
// PIN is exposed, never its hash; an empty hash counts as no PIN.
PersonnelUser user_from_row(const db::Row& row) {
  PersonnelUser user;
  user.id = row.get_int("id");
  user.full_name = row.optional_text("full_name").value_or("");
  user.username = row.optional_text("username").value_or("");
  user.email = row.optional_text("email");
  user.phone = row.optional_text("phone");
  user.role_name = row.optional_text("role_name").value_or(std::string(kNoRole));
  user.is_active = row.optional_bool("is_active").value_or(false);
  user.last_access = row.optional_datetime("last_access_at");
  user.cash_register = row.optional_text("current_cash_register");
  auto pin = row.optional_text("pin_hash");
  user.has_pin = pin && !pin->empty();
  user.store_id = row.optional_int("store_id");
  return user;
}

// One UPDATE of the named columns (names are this file's literals, never input).
void update_user_columns(db::Session& session, std::int64_t user_id, const PersonnelService::UserColumns& columns) {
  // Builds, for example, "UPDATE users SET is_active = ?, updated_at = ? WHERE id = ?" from
  // {{"is_active", false}}. updated_at is always set, so an empty list still touches the row.
  std::string sql = "UPDATE users SET ";
  db::Params params;
  for (const auto& [column, value] : columns) {
    sql.append(column).append(" = ?, ");
    params.push_back(value);
  }
  sql.append("updated_at = ? WHERE id = ?");
  params.push_back(core::utc_now());
  params.push_back(user_id);
  session.execute(sql, params);
}

}  // namespace

// Ordered by full name, with the id breaking ties between equal names. With only_active, blocked
// users are left out.
std::vector<PersonnelUser> store_users(db::Session& session, std::int64_t store_id, bool only_active) {
  std::vector<PersonnelUser> users;
  for (const auto& row : session.query(std::string(kStoreUserSelect) + " WHERE u.store_id = ?" +
                                           (only_active ? " AND u.is_active = TRUE" : "") + " ORDER BY u.full_name, u.id",
                                       {store_id})) {
    users.push_back(user_from_row(row));
  }
  return users;
}

// Looks the user up by id alone, with no store filter. Callers that need the store check go
// through store_user first.
std::optional<PersonnelUser> find_personnel_user(db::Session& session, std::int64_t user_id) {
  auto row = session.query_one(std::string(kStoreUserSelect) + " WHERE u.id = ?", {user_id});
  if (!row) return std::nullopt;
  return user_from_row(*row);
}

// A user of the caller's store with its signed columns and role name.
struct PersonnelService::StoreUser {
  // The signed record is what verify_user_signature and the lock-out check read.
  security::UserRecord record;
  std::string role_name;
};

// A user of another store is refused exactly like a missing one, and so is any user when the
// caller has no store. The role is chosen by lowest role id, as in kStoreUserSelect.
PersonnelService::StoreUser PersonnelService::store_user(std::int64_t user_id) {
  if (!caller_.store_id) refuse(kUserNotFound);
  auto user = security::load_user(session_, user_id);
  if (!user || user->store_id != caller_.store_id) refuse(kUserNotFound);
  auto role = session_.scalar_text(R"sql(
    SELECT r.name FROM user_roles ur JOIN roles r ON r.id = ur.role_id
    WHERE ur.user_id = ? ORDER BY r.id LIMIT 1)sql",
                                   {user_id});
  return StoreUser{std::move(*user), role.value_or(std::string(kNoRole))};
}

PersonnelUser PersonnelService::read_user(std::int64_t user_id) {
  auto user = find_personnel_user(session_, user_id);
  if (!user) refuse(kUserNotFound);
  return *user;
}

void PersonnelService::check_trusted(const StoreUser& target, bool resets_credentials) {
  // A credential reset is allowed on a row whose signature fails, since it replaces what the row
  // could be trusted for. Any other change needs the row to verify.
  if (!resets_credentials && !security::verify_user_signature(target.record)) refuse(kUserIntegrityFailed);
}

// Called for a change that takes the target's access or its administrator
// role away. Runs under the store lock, so two administrators blocking each
// other at once cannot both pass.
void PersonnelService::check_no_lockout(const StoreUser& target) {
  // Only an active store administrator can be the last one. Another administrator counts only if
  // it is active, in the same store and its own row verifies.
  if (target.record.is_active && holds(target.record, kStoreAdminRole)) {
    bool another = false;
    for (const auto& user : security::load_all_users(session_)) {
      if (user.id != target.record.id && user.store_id == caller_.store_id && user.is_active &&
          holds(user, kStoreAdminRole) && security::verify_user_signature(user)) {
        another = true;
        break;
      }
    }
    if (!another) refuse(kLastStoreAdmin);
  }
  // Checked even when the target is not an administrator, so callers never block or expel
  // themselves.
  if (target.record.id == caller_.id) refuse(kOwnAccountLockout);
}

// Unknown role names refuse with kRoleNotFound instead of linking nothing.
std::int64_t PersonnelService::role_id(std::string_view role) {
  auto id = session_.scalar_int("SELECT id FROM roles WHERE name = ?", {role});
  if (!id) refuse(kRoleNotFound);
  return *id;
}

// Every personnel audit record names the caller as the actor and carries an empty details object.
void PersonnelService::audit(std::string_view action, std::string_view entity_type, std::int64_t entity_id) {
  add_audit(session_, action, entity_type, entity_id, caller_.id, std::nullopt, nlohmann::json::object());
}

PersonnelOverview PersonnelService::overview() {
  PersonnelOverview view;
  // A caller without a store gets an empty user list and zero counts.
  if (caller_.store_id) view.users = store_users(session_, *caller_.store_id, false);
  for (const auto& user : view.users) {
    if (!user.is_active) {
      view.blocked_users += 1;
      continue;
    }
    view.active_users += 1;
    // A user counts as connected once it has any last access time. It is listed as a session only
    // when it also holds a non-empty cash register.
    if (!user.last_access) continue;
    view.connected_now += 1;
    if (user.cash_register && !user.cash_register->empty()) {
      view.sessions.push_back(PersonnelSession{user.id, *user.cash_register, user.full_name, *user.last_access});
    }
  }

  // Only the operator role is described, since create_user and update_user assign no other. Its
  // permission codes are sorted for a stable order.
  PersonnelRole role{std::string(models::kOperatorRole), "Operador", std::string(kOperatorRoleDescription), {}};
  for (const auto& row : session_.query(R"sql(
        SELECT p.code FROM role_permissions rp
        JOIN roles r ON r.id = rp.role_id JOIN permissions p ON p.id = rp.permission_id
        WHERE r.name = ?)sql",
                                        {models::kOperatorRole})) {
    role.permissions.push_back(row.get_text(0));
  }
  std::sort(role.permissions.begin(), role.permissions.end());
  view.roles.push_back(std::move(role));

  // Sales totals are summed per open register at two decimals, for example 10.50 + 4.25 giving
  // 14.75 for register 3.
  std::map<std::int64_t, core::Decimal> sales_totals;
  for (const auto& row : session_.query(R"sql(
        SELECT s.cash_register_id, s.total FROM sales s JOIN cash_registers c ON c.id = s.cash_register_id
        WHERE c.store_id = ? AND c.status = ?)sql",
                                        {caller_.store_id, kOpenRegister})) {
    sales_totals[row.get_int(0)] += row.get_decimal(1, 2);
  }
  for (const auto& row : session_.query(R"sql(
        SELECT id, user_id, status, created_at FROM cash_registers WHERE store_id = ? AND status = ? ORDER BY id)sql",
                                        {caller_.store_id, kOpenRegister})) {
    const std::int64_t register_id = row.get_int("id");
    auto total = sales_totals.find(register_id);
    // A register with no sales shows "0" as its total.
    view.shifts.push_back(PersonnelShift{
        "Usuario " + std::to_string(row.get_int("user_id")), "Caja " + std::to_string(register_id),
        core::format_iso(row.get_datetime("created_at")),
        total == sales_totals.end() ? "0" : total->second.to_fixed(2), "0", row.get_text("status")});
  }
  view.open_shifts = static_cast<std::int64_t>(view.shifts.size());

  // The 20 newest audit entries made by this store's users, newest first; equal timestamps are
  // ordered by the higher id.
  for (const auto& row : session_.query(R"sql(
        SELECT a.id, a.user_id, a.action, a.entity_type, a.entity_id, a.created_at
        FROM audit_logs a JOIN users u ON u.id = a.user_id
        WHERE u.store_id = ? ORDER BY a.created_at DESC, a.id DESC LIMIT 20)sql",
                                        {caller_.store_id})) {
    view.audit.push_back(PersonnelAuditEntry{row.get_int("id"), row.optional_int("user_id"), row.get_text("action"),
                                             row.get_text("entity_type"), row.optional_text("entity_id"),
                                             row.get_datetime("created_at")});
  }
  return view;
}

PersonnelUser PersonnelService::create_user(const PersonnelUserCreate& input) {
  // Only operators can be created here; any other role refuses with kCannotCreateAdmin.
  if (input.role != models::kOperatorRole) refuse(kCannotCreateAdmin);
  const std::string username = core::strip_whitespace(input.username);
  const std::optional<std::string> email = core::strip_whitespace_or_null(input.email);
  // The username is checked after stripping, so " ana " collides with "ana". The e-mail is checked
  // only when something is left after stripping.
  if (session_.scalar_int("SELECT 1 FROM users WHERE username = ?", {username})) refuse(kUsernameAlreadyExists);
  if (email && session_.scalar_int("SELECT 1 FROM users WHERE email = ?", {*email})) refuse(kUserOrEmailTaken);
  const std::int64_t role = role_id(input.role);

  const core::UtcTime now = core::utc_now();
  std::optional<std::string> pin_hash;
  // The PIN is stored hashed with the same function as the password.
  if (input.pin) pin_hash = security::hash_password(*input.pin);
  std::int64_t user_id = 0;
  try {
    // A new user starts active with two-factor off, and password_tail is NULL.
    user_id = *session_.scalar_int(R"sql(
      INSERT INTO users (store_id, full_name, username, email, phone, password_hash, password_tail,
                         password_changed_at, pin_hash, is_active, two_factor_enabled, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, TRUE, FALSE, ?, ?)
      RETURNING id)sql",
                                   {caller_.store_id, core::strip_whitespace(input.full_name), username, email,
                                    core::strip_whitespace_or_null(input.phone),
                                    security::hash_password(input.password), now, pin_hash, now, now});
  } catch (const db::DatabaseError& error) {
    // A name or e-mail taken since the checks: the unique columns decide.
    if (error.kind() == db::DatabaseErrorKind::kConstraint) refuse(kUserOrEmailTaken);
    throw;
  }
  // The role link and the signature follow the insert because both need the new id.
  session_.execute("INSERT INTO user_roles (user_id, role_id) VALUES (?, ?)", {user_id, role});
  security::sign_user(session_, user_id);
  audit("personal.crear_usuario", "user", user_id);
  // The user is read back before commit, so the returned user is what this transaction wrote.
  PersonnelUser changed = read_user(user_id);
  session_.commit();
  return changed;
}

PersonnelUser PersonnelService::update_user(std::int64_t user_id, const PersonnelUserUpdate& input) {
  // The store lock is taken before anything is read, so the lock-out check sees no concurrent
  // demotion.
  if (caller_.store_id) session_.lock_store(*caller_.store_id);
  StoreUser target = store_user(user_id);
  const bool is_operator = target.role_name == models::kOperatorRole;
  std::optional<std::int64_t> new_role;
  if (input.role) {
    if (*input.role != models::kOperatorRole) refuse(kCannotCreateAdmin);
    new_role = role_id(*input.role);
  }
  // Operators need a new PIN along with the password to count as a reset. For example, an operator
  // given only a password must still have a row that verifies. An administrator given a password
  // needs no verified row.
  const bool resets_credentials = input.password && (!is_operator || input.pin);
  const bool trusted = security::verify_user_signature(target.record);
  check_trusted(target, resets_credentials);
  const bool deactivates = input.is_active && !*input.is_active;
  // Any new role is the operator role, so a current administrator given a role is always losing
  // administrator rights.
  const bool demotes = new_role && holds(target.record, kStoreAdminRole);
  if (deactivates || demotes) check_no_lockout(target);

  std::optional<std::string> email;
  if (input.email) email = core::strip_whitespace_or_null(*input.email);
  // Taken only if another user holds the e-mail, so keeping one's own address passes.
  if (email && session_.scalar_int("SELECT 1 FROM users WHERE id <> ? AND email = ?", {user_id, *email})) {
    refuse(kUserOrEmailTaken);
  }

  UserColumns columns;
  if (input.full_name) columns.emplace_back("full_name", core::strip_whitespace(*input.full_name));
  if (input.email) columns.emplace_back("email", email);
  if (input.phone) columns.emplace_back("phone", core::strip_whitespace_or_null(*input.phone));
  if (input.is_active) columns.emplace_back("is_active", *input.is_active);
  if (input.password) {
    columns.emplace_back("password_hash", security::hash_password(*input.password));
    columns.emplace_back("password_tail", std::nullopt);
    columns.emplace_back("password_changed_at", core::utc_now());
  }
  // A PIN is stored only for operators; for other roles it is ignored.
  if (input.pin && is_operator) columns.emplace_back("pin_hash", security::hash_password(*input.pin));
  if (!trusted) {
    // Taking back a row written behind the program: none of its old
    // credentials may become trusted with it.
    if (!is_operator) columns.emplace_back("pin_hash", std::nullopt);
    columns.emplace_back("security_code", std::nullopt);
    columns.emplace_back("two_factor_enabled", false);
  }
  try {
    update_user_columns(session_, user_id, columns);
  } catch (const db::DatabaseError& error) {
    if (error.kind() == db::DatabaseErrorKind::kConstraint) refuse(kUserOrEmailTaken);
    throw;
  }
  // The user's roles are replaced, not added to, so the user ends with exactly the operator role.
  if (new_role) {
    session_.execute("DELETE FROM user_roles WHERE user_id = ?", {user_id});
    session_.execute("INSERT INTO user_roles (user_id, role_id) VALUES (?, ?)", {user_id, *new_role});
  }
  // Re-signing after every write makes the signature cover the new columns.
  security::sign_user(session_, user_id);
  audit("personal.editar_usuario", "user", user_id);
  PersonnelUser changed = read_user(user_id);
  session_.commit();
  return changed;
}

// The road of a simple change of one user: the user of the store, whose row
// must verify, the lock-out check when the change takes access away (under
// the store lock), the columns, the new signature and the audit record, read
// back and committed once.
PersonnelUser PersonnelService::change_user(std::int64_t user_id, const UserColumns& columns,
                                            std::string_view action, bool takes_access) {
  if (takes_access && caller_.store_id) session_.lock_store(*caller_.store_id);
  StoreUser target = store_user(user_id);
  check_trusted(target, false);
  if (takes_access) check_no_lockout(target);
  update_user_columns(session_, user_id, columns);
  security::sign_user(session_, user_id);
  audit(action, "user", user_id);
  PersonnelUser changed = read_user(user_id);
  session_.commit();
  return changed;
}

PersonnelUser PersonnelService::block_user(std::int64_t user_id) {
  // Blocking takes access, so it runs the lock-out check under the store lock.
  return change_user(user_id, {{"is_active", false}}, "personal.bloquear_usuario", true);
}

// Unblocking gives access back, so no lock-out check is needed.
PersonnelUser PersonnelService::unblock_user(std::int64_t user_id) {
  return change_user(user_id, {{"is_active", true}}, "personal.desbloquear_usuario", false);
}

void PersonnelService::close_session(std::int64_t user_id) {
  // Only the register link is cleared; the user stays active.
  change_user(user_id, {{"current_cash_register", std::nullopt}}, "personal.cerrar_sesion_usuario", false);
}

void PersonnelService::expel_user(std::int64_t user_id) {
  // Expelling blocks the user and clears the register in one UPDATE, with the lock-out check of a
  // block.
  change_user(user_id, {{"is_active", false}, {"current_cash_register", std::nullopt}}, "personal.expulsar_usuario",
              true);
}

}  // namespace tikro::services
