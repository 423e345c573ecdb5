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
constexpr std::string_view kNoRole = "Sin rol";
constexpr std::string_view kUnknownEmployee = "Empleado";
constexpr std::string_view kOpenRegister = "open";

constexpr std::array<std::string_view, 6> kShiftStatuses{"programado", "en_curso", "completado",
                                                         "cambiado",   "ausente",  "cancelado"};
constexpr std::array<std::string_view, 4> kRepeatTypes{"none", "weekly_day", "whole_week", "until_end_month"};

constexpr std::string_view kOperatorRoleDescription =
    "Operador local con funciones de venta, caja e inventario segun permisos.";

using core::refuse;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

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
  return user;
}

ClockTime stored_time(const db::Row& row, const char* column) {
  auto time = parse_clock_time(row.get_text(column));
  if (!time) throw std::runtime_error(std::string("unreadable stored shift time in ") + column);
  return *time;
}

constexpr std::string_view kScheduleColumns = R"sql(
  SELECT s.id, s.employee_id, u.full_name AS employee_name, s.store_id, s.shift_date, s.start_time, s.end_time,
         s.break_minutes, s.role_name, s.cash_register, s.status, s.repeat_type, s.notes, s.created_by,
         s.created_at, s.updated_at
  FROM employee_schedules s LEFT JOIN users u ON u.id = s.employee_id)sql";

EmployeeSchedule schedule_from_row(const db::Row& row) {
  EmployeeSchedule shift;
  shift.id = row.get_int("id");
  shift.employee_id = row.get_int("employee_id");
  shift.employee_name = row.optional_text("employee_name").value_or(std::string(kUnknownEmployee));
  shift.store_id = row.optional_int("store_id");
  shift.shift_date = row.get_date("shift_date");
  shift.start_time = stored_time(row, "start_time");
  shift.end_time = stored_time(row, "end_time");
  shift.break_minutes = row.get_int("break_minutes");
  shift.role_name = row.get_text("role_name");
  shift.cash_register = row.optional_text("cash_register");
  shift.status = row.get_text("status");
  shift.repeat_type = row.get_text("repeat_type");
  shift.notes = row.optional_text("notes");
  shift.created_by = row.optional_int("created_by");
  shift.created_at = row.get_datetime("created_at");
  shift.updated_at = row.get_datetime("updated_at");
  return shift;
}

// One UPDATE of the named columns (names are this file's literals, never input).
void update_user_columns(db::Session& session, std::int64_t user_id, const PersonnelService::UserColumns& columns) {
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

// A user of the caller's store with its signed columns and role name.
struct PersonnelService::StoreUser {
  security::UserRecord record;
  std::string role_name;
};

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
  auto row = session_.query_one(std::string(kStoreUserSelect) + " WHERE u.id = ?", {user_id});
  if (!row) refuse(kUserNotFound);
  return user_from_row(*row);
}

void PersonnelService::check_trusted(const StoreUser& target, bool resets_credentials) {
  if (!resets_credentials && !security::verify_user_signature(target.record)) refuse(kUserIntegrityFailed);
}

// Called for a change that takes the target's access or its administrator
// role away. Runs under the store lock, so two administrators blocking each
// other at once cannot both pass.
void PersonnelService::check_no_lockout(const StoreUser& target) {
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
  if (target.record.id == caller_.id) refuse(kOwnAccountLockout);
}

std::int64_t PersonnelService::role_id(std::string_view role) {
  auto id = session_.scalar_int("SELECT id FROM roles WHERE name = ?", {role});
  if (!id) refuse(kRoleNotFound);
  return *id;
}

void PersonnelService::audit(std::string_view action, std::string_view entity_type, std::int64_t entity_id) {
  add_audit(session_, action, entity_type, entity_id, caller_.id, std::nullopt, nlohmann::json::object());
}

PersonnelOverview PersonnelService::overview() {
  PersonnelOverview view;
  // Binary order of names on SQLite; the engine's collation elsewhere.
  for (const auto& row :
       session_.query(std::string(kStoreUserSelect) + " WHERE u.store_id = ? ORDER BY u.full_name, u.id", {caller_.store_id})) {
    view.users.push_back(user_from_row(row));
  }
  for (const auto& user : view.users) {
    if (!user.is_active) {
      view.blocked_users += 1;
      continue;
    }
    view.active_users += 1;
    if (!user.last_access) continue;
    view.connected_now += 1;
    if (user.cash_register && !user.cash_register->empty()) {
      view.sessions.push_back(PersonnelSession{user.id, *user.cash_register, user.full_name, *user.last_access});
    }
  }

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
    view.shifts.push_back(PersonnelShift{
        "Usuario " + std::to_string(row.get_int("user_id")), "Caja " + std::to_string(register_id),
        core::format_iso(row.get_datetime("created_at")),
        total == sales_totals.end() ? "0" : total->second.to_fixed(2), "0", row.get_text("status")});
  }
  view.open_shifts = static_cast<std::int64_t>(view.shifts.size());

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
  if (input.role != models::kOperatorRole) refuse(kCannotCreateAdmin);
  const std::string username = core::strip_whitespace(input.username);
  const std::optional<std::string> email = core::strip_whitespace_or_null(input.email);
  if (session_.scalar_int("SELECT 1 FROM users WHERE username = ?", {username})) refuse(kUsernameAlreadyExists);
  if (email && session_.scalar_int("SELECT 1 FROM users WHERE email = ?", {*email})) refuse(kUserOrEmailTaken);
  const std::int64_t role = role_id(input.role);

  const core::UtcTime now = core::utc_now();
  std::optional<std::string> pin_hash;
  if (input.pin) pin_hash = security::hash_password(*input.pin);
  std::int64_t user_id = 0;
  try {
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
  session_.execute("INSERT INTO user_roles (user_id, role_id) VALUES (?, ?)", {user_id, role});
  security::sign_user(session_, user_id);
  audit("personal.crear_usuario", "user", user_id);
  PersonnelUser changed = read_user(user_id);
  session_.commit();
  return changed;
}

PersonnelUser PersonnelService::update_user(std::int64_t user_id, const PersonnelUserUpdate& input) {
  if (caller_.store_id) session_.lock_store(*caller_.store_id);
  StoreUser target = store_user(user_id);
  const bool is_operator = target.role_name == models::kOperatorRole;
  std::optional<std::int64_t> new_role;
  if (input.role) {
    if (*input.role != models::kOperatorRole) refuse(kCannotCreateAdmin);
    new_role = role_id(*input.role);
  }
  const bool resets_credentials = input.password && (!is_operator || input.pin);
  const bool trusted = security::verify_user_signature(target.record);
  check_trusted(target, resets_credentials);
  const bool deactivates = input.is_active && !*input.is_active;
  const bool demotes = new_role && holds(target.record, kStoreAdminRole);
  if (deactivates || demotes) check_no_lockout(target);

  std::optional<std::string> email;
  if (input.email) email = core::strip_whitespace_or_null(*input.email);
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
  if (new_role) {
    session_.execute("DELETE FROM user_roles WHERE user_id = ?", {user_id});
    session_.execute("INSERT INTO user_roles (user_id, role_id) VALUES (?, ?)", {user_id, *new_role});
  }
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
  return change_user(user_id, {{"is_active", false}}, "personal.bloquear_usuario", true);
}

PersonnelUser PersonnelService::unblock_user(std::int64_t user_id) {
  return change_user(user_id, {{"is_active", true}}, "personal.desbloquear_usuario", false);
}

void PersonnelService::close_session(std::int64_t user_id) {
  change_user(user_id, {{"current_cash_register", std::nullopt}}, "personal.cerrar_sesion_usuario", false);
}

void PersonnelService::expel_user(std::int64_t user_id) {
  change_user(user_id, {{"is_active", false}, {"current_cash_register", std::nullopt}}, "personal.expulsar_usuario",
              true);
}

ScheduleMonth PersonnelService::schedule_month(std::string_view month) {
  auto year_month = parse_year_month(month);
  if (!year_month) refuse(kInvalidMonth);
  const core::Date first = *year_month / 1;
  const core::Date last = *year_month / std::chrono::last;

  ScheduleMonth view;
  view.month = std::string(month);
  std::map<std::int64_t, std::string> active_names;
  for (const auto& row : session_.query(std::string(kStoreUserSelect) + " WHERE u.store_id = ? AND u.is_active = TRUE",
                                        {caller_.store_id})) {
    PersonnelUser user = user_from_row(row);
    if (user.role_name != kStoreAdminRole) view.active_employees += 1;
    active_names.emplace(user.id, std::move(user.full_name));
  }

  std::string sql = std::string(kScheduleColumns) + " WHERE s.store_id = ? AND s.shift_date >= ? AND s.shift_date <= ?";
  db::Params params{caller_.store_id, first, last};
  if (!caller_.store_admin) {
    sql += " AND s.employee_id = ?";
    params.push_back(caller_.id);
  }
  sql += " ORDER BY s.shift_date, s.start_time, s.id";
  std::vector<PlannedShift> planned;
  for (const auto& row : session_.query(sql, params)) {
    EmployeeSchedule shift = schedule_from_row(row);
    auto name = active_names.find(shift.employee_id);
    shift.employee_name = name == active_names.end() ? std::string(kUnknownEmployee) : name->second;
    planned.push_back(PlannedShift{shift.employee_id, shift.shift_date, shift.start_time, shift.end_time,
                                   static_cast<int>(shift.break_minutes), shift.role_name, shift.status});
    view.schedules.push_back(std::move(shift));
  }
  view.summary = summarize_shift_month(*year_month, planned);
  return view;
}

std::optional<EmployeeSchedule> PersonnelService::load_schedule(std::int64_t schedule_id) {
  if (!caller_.store_id) return std::nullopt;
  auto row = session_.query_one(std::string(kScheduleColumns) + " WHERE s.id = ? AND s.store_id = ?",
                                {schedule_id, *caller_.store_id});
  if (!row) return std::nullopt;
  return schedule_from_row(*row);
}

// Checks a shift as it will be stored, in the order the screens expect, and
// fills in the employee's name and store. `self_id` is the shift itself on
// an update, left out of the overlap search.
EmployeeSchedule PersonnelService::validate_and_fill(EmployeeSchedule shift, std::optional<std::int64_t> self_id) {
  if (shift.start_time == shift.end_time) refuse(kShiftStartEqualsEnd);
  if (!one_of(kShiftStatuses, shift.status)) refuse(kInvalidShiftStatus);
  if (!one_of(kRepeatTypes, shift.repeat_type)) refuse(kInvalidRepeatType);

  if (!caller_.store_id) refuse(kEmployeeNotFound);
  // Overlap checks of one employee must not interleave.
  session_.lock_store(*caller_.store_id);
  auto employee = session_.query_one(std::string(kStoreUserSelect) + " WHERE u.id = ?", {shift.employee_id});
  if (!employee || employee->optional_int("store_id") != caller_.store_id ||
      !employee->optional_bool("is_active").value_or(false)) {
    refuse(kEmployeeNotFound);
  }
  const PersonnelUser user = user_from_row(*employee);
  if (user.role_name == kStoreAdminRole) refuse(kCannotScheduleAdmin);

  for (const auto& row : session_.query(R"sql(
        SELECT id, start_time, end_time FROM employee_schedules
        WHERE employee_id = ? AND shift_date = ? AND status <> ?)sql",
                                        {shift.employee_id, shift.shift_date, kCancelledShift})) {
    if (self_id && row.get_int("id") == *self_id) continue;
    if (shifts_overlap(shift.start_time, shift.end_time, stored_time(row, "start_time"),
                       stored_time(row, "end_time"))) {
      refuse(kEmployeeShiftOverlap);
    }
  }
  shift.employee_name = user.full_name;
  shift.store_id = employee->optional_int("store_id").value_or(*caller_.store_id);
  return shift;
}

EmployeeSchedule PersonnelService::create_schedule(const EmployeeScheduleCreate& input) {
  EmployeeSchedule shift;
  shift.employee_id = input.employee_id;
  shift.shift_date = input.shift_date;
  shift.start_time = input.start_time;
  shift.end_time = input.end_time;
  shift.break_minutes = input.break_minutes;
  shift.role_name = input.role_name;
  shift.cash_register = input.cash_register;
  shift.status = input.status;
  shift.repeat_type = input.repeat_type;
  shift.notes = input.notes;
  shift = validate_and_fill(std::move(shift), std::nullopt);

  const core::UtcTime now = core::utc_now();
  const std::int64_t id = *session_.scalar_int(R"sql(
    INSERT INTO employee_schedules (employee_id, store_id, shift_date, start_time, end_time, break_minutes, role_name,
                                    cash_register, status, repeat_type, notes, created_by, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    RETURNING id)sql",
                                               {shift.employee_id, shift.store_id, shift.shift_date,
                                                format_clock_time(shift.start_time), format_clock_time(shift.end_time),
                                                shift.break_minutes, shift.role_name, shift.cash_register, shift.status,
                                                shift.repeat_type, shift.notes, caller_.id, now, now});
  audit("personal.crear_turno", "employee_schedule", id);
  EmployeeSchedule created = *load_schedule(id);
  session_.commit();
  return created;
}

EmployeeSchedule PersonnelService::update_schedule(std::int64_t schedule_id, const EmployeeScheduleUpdate& input) {
  auto stored = load_schedule(schedule_id);
  if (!stored) refuse(kScheduleNotFound);
  EmployeeSchedule shift = *stored;
  if (input.employee_id) shift.employee_id = *input.employee_id;
  if (input.shift_date) shift.shift_date = *input.shift_date;
  if (input.start_time) shift.start_time = *input.start_time;
  if (input.end_time) shift.end_time = *input.end_time;
  if (input.break_minutes) shift.break_minutes = *input.break_minutes;
  if (input.role_name) shift.role_name = *input.role_name;
  if (input.cash_register) shift.cash_register = *input.cash_register;
  if (input.status) shift.status = *input.status;
  if (input.repeat_type) shift.repeat_type = *input.repeat_type;
  if (input.notes) shift.notes = *input.notes;
  shift = validate_and_fill(std::move(shift), schedule_id);

  session_.execute(R"sql(
    UPDATE employee_schedules
    SET employee_id = ?, store_id = ?, shift_date = ?, start_time = ?, end_time = ?, break_minutes = ?, role_name = ?,
        cash_register = ?, status = ?, repeat_type = ?, notes = ?, updated_at = ?
    WHERE id = ?)sql",
                   {shift.employee_id, shift.store_id, shift.shift_date, format_clock_time(shift.start_time),
                    format_clock_time(shift.end_time), shift.break_minutes, shift.role_name, shift.cash_register,
                    shift.status, shift.repeat_type, shift.notes, core::utc_now(), schedule_id});
  audit("personal.editar_turno", "employee_schedule", schedule_id);
  EmployeeSchedule changed = *load_schedule(schedule_id);
  session_.commit();
  return changed;
}

void PersonnelService::delete_schedule(std::int64_t schedule_id) {
  if (!load_schedule(schedule_id)) refuse(kScheduleNotFound);
  audit("personal.eliminar_turno", "employee_schedule", schedule_id);
  session_.execute("DELETE FROM employee_schedules WHERE id = ?", {schedule_id});
  session_.commit();
}

}  // namespace tikro::services
