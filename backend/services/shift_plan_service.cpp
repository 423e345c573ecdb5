/*
 * Runs the store's shift plan through one database session on behalf of one caller. A month read
 * joins shifts to their employees, renames them from the store's active users and passes them to
 * summarize_shift_month. Create, update and delete all find rows through load_schedule, which
 * limits ids to the caller's store. Each write goes through validate_and_fill, which checks the
 * values, locks the store, searches the employee's same-day shifts for overlaps and fills in the
 * name and store. The write then adds its audit record, re-reads the row it returns where there is
 * one, and commits last.
 */
#include "backend/services/shift_plan_service.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/models/roles.hpp"
#include "backend/services/audit.hpp"

namespace tikro::services {
namespace {

using core::refuse;
using models::kStoreAdminRole;

// Shown for a shift whose employee is missing from the join or is not among the store's active
// users.
constexpr std::string_view kUnknownEmployee = "Empleado";
constexpr std::array<std::string_view, 6> kShiftStatuses{"programado", "en_curso", "completado",
                                                         "cambiado",   "ausente",  "cancelado"};
constexpr std::array<std::string_view, 4> kRepeatTypes{"none", "weekly_day", "whole_week", "until_end_month"};

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// A stored time that does not parse is an internal failure, thrown as runtime_error rather than as
// a refusal code.
ClockTime stored_time(const db::Row& row, const char* column) {
  auto time = parse_clock_time(row.get_text(column));
  if (!time) throw std::runtime_error(std::string("unreadable stored shift time in ") + column);
  return *time;
}

// The LEFT JOIN keeps shifts whose user row is gone; their null name is replaced in
// schedule_from_row.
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

}  // namespace

// Records the action with the caller as actor, no store id and empty details.
void ShiftPlanService::audit(std::string_view action, std::int64_t schedule_id) {
  add_audit(session_, action, "employee_schedule", schedule_id, caller_.id, std::nullopt, nlohmann::json::object());
}

ScheduleMonth ShiftPlanService::schedule_month(std::string_view month) {
  auto year_month = parse_year_month(month);
  if (!year_month) refuse(kInvalidMonth);
  const core::Date first = *year_month / 1;
  const core::Date last = *year_month / std::chrono::last;

  ScheduleMonth view;
  view.month = std::string(month);
  std::map<std::int64_t, std::string> active_names;
  if (caller_.store_id) {
    // Only for a caller with a store. active_employees counts the listed users except the store
    // administrator, while the name map takes every listed user.
    for (auto& user : store_users(session_, *caller_.store_id, true)) {
      if (user.role_name != kStoreAdminRole) view.active_employees += 1;
      active_names.emplace(user.id, std::move(user.full_name));
    }
  }

  // The range is inclusive from the 1st to the month's last day, so every row belongs to the month
  // that the summary is given.
  std::string sql = std::string(kScheduleColumns) + " WHERE s.store_id = ? AND s.shift_date >= ? AND s.shift_date <= ?";
  db::Params params{caller_.store_id, first, last};
  // Callers who are not store administrators see only their own shifts, and their summary is built
  // from those alone.
  if (!caller_.store_admin) {
    sql += " AND s.employee_id = ?";
    params.push_back(caller_.id);
  }
  sql += " ORDER BY s.shift_date, s.start_time, s.id";
  std::vector<PlannedShift> planned;
  for (const auto& row : session_.query(sql, params)) {
    EmployeeSchedule shift = schedule_from_row(row);
    auto name = active_names.find(shift.employee_id);
    // The joined name is replaced: only users in the active list keep their name, and all other
    // shifts show kUnknownEmployee.
    shift.employee_name = name == active_names.end() ? std::string(kUnknownEmployee) : name->second;
    planned.push_back(PlannedShift{shift.employee_id, shift.shift_date, shift.start_time, shift.end_time,
                                   static_cast<int>(shift.break_minutes), shift.role_name, shift.status});
    view.schedules.push_back(std::move(shift));
  }
  view.summary = summarize_shift_month(*year_month, planned);
  return view;
}

std::optional<EmployeeSchedule> ShiftPlanService::load_schedule(std::int64_t schedule_id) {
  // A caller without a store finds nothing. The store condition makes a shift of another store
  // read as missing, which callers refuse as not found.
  if (!caller_.store_id) return std::nullopt;
  auto row = session_.query_one(std::string(kScheduleColumns) + " WHERE s.id = ? AND s.store_id = ?",
                                {schedule_id, *caller_.store_id});
  if (!row) return std::nullopt;
  return schedule_from_row(*row);
}

// Checks a shift as it will be stored, in the order the screens expect, and
// fills in the employee's name and store. `self_id` is the shift itself on
// an update, left out of the overlap search.
EmployeeSchedule ShiftPlanService::validate_and_fill(EmployeeSchedule shift, std::optional<std::int64_t> self_id) {
  // The value checks run before the store lock is taken. Equal start and end is refused here,
  // although the span arithmetic would read it as 24 hours.
  if (shift.start_time == shift.end_time) refuse(kShiftStartEqualsEnd);
  if (!listed_in(kShiftStatuses, shift.status)) refuse(kInvalidShiftStatus);
  if (!listed_in(kRepeatTypes, shift.repeat_type)) refuse(kInvalidRepeatType);

  // With no store there can be no employee of it, so this is refused as employee_not_found.
  if (!caller_.store_id) refuse(kEmployeeNotFound);
  // Overlap checks of one employee must not interleave.
  session_.lock_store(*caller_.store_id);
  auto employee = find_personnel_user(session_, shift.employee_id);
  // The employee must belong to the caller's store and be active; otherwise the request is refused
  // as not found.
  if (!employee || employee->store_id != caller_.store_id || !employee->is_active) refuse(kEmployeeNotFound);
  if (employee->role_name == kStoreAdminRole) refuse(kCannotScheduleAdmin);

  // Only the employee's non-cancelled shifts on the same date are compared, each on the minute
  // line that shifts_overlap uses.
  for (const auto& row : session_.query(R"sql(
        SELECT id, start_time, end_time FROM employee_schedules
        WHERE employee_id = ? AND shift_date = ? AND status <> ?)sql",
                                        {shift.employee_id, shift.shift_date, kCancelledShift})) {
    // On update, the stored row would otherwise collide with its own new times.
    if (self_id && row.get_int("id") == *self_id) continue;
    if (shifts_overlap(shift.start_time, shift.end_time, stored_time(row, "start_time"),
                       stored_time(row, "end_time"))) {
      refuse(kEmployeeShiftOverlap);
    }
  }
  shift.employee_name = employee->full_name;
  // The store check above has made the employee's store the caller's store.
  shift.store_id = employee->store_id.value_or(*caller_.store_id);
  return shift;
}

EmployeeSchedule ShiftPlanService::create_schedule(const EmployeeScheduleCreate& input) {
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
  // A failed check throws here, before anything is written.
  shift = validate_and_fill(std::move(shift), std::nullopt);

  const core::UtcTime now = core::utc_now();
  // Times are stored as HH:MM:SS text. RETURNING id always yields a row after a successful insert,
  // so the dereference holds.
  const std::int64_t id = *session_.scalar_int(R"sql(
    INSERT INTO employee_schedules (employee_id, store_id, shift_date, start_time, end_time, break_minutes, role_name,
                                    cash_register, status, repeat_type, notes, created_by, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    RETURNING id)sql",
                                               {shift.employee_id, shift.store_id, shift.shift_date,
                                                format_clock_time(shift.start_time), format_clock_time(shift.end_time),
                                                shift.break_minutes, shift.role_name, shift.cash_register, shift.status,
                                                shift.repeat_type, shift.notes, caller_.id, now, now});
  audit("personal.crear_turno", id);
  // Re-read for the joined name and the stored timestamps. The row was just written in the
  // caller's store, so it is found.
  EmployeeSchedule created = *load_schedule(id);
  session_.commit();
  return created;
}

EmployeeSchedule ShiftPlanService::update_schedule(std::int64_t schedule_id, const EmployeeScheduleUpdate& input) {
  auto stored = load_schedule(schedule_id);
  if (!stored) refuse(kScheduleNotFound);
  EmployeeSchedule shift = *stored;
  // Each present member overwrites the stored value. For cash_register and notes, an empty inner
  // optional clears the column.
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
  // The merged shift is checked as a whole, with its own id left out of the overlap search.
  shift = validate_and_fill(std::move(shift), schedule_id);

  // created_by and created_at are not in the SET list, so they keep their stored values.
  session_.execute(R"sql(
    UPDATE employee_schedules
    SET employee_id = ?, store_id = ?, shift_date = ?, start_time = ?, end_time = ?, break_minutes = ?, role_name = ?,
        cash_register = ?, status = ?, repeat_type = ?, notes = ?, updated_at = ?
    WHERE id = ?)sql",
                   {shift.employee_id, shift.store_id, shift.shift_date, format_clock_time(shift.start_time),
                    format_clock_time(shift.end_time), shift.break_minutes, shift.role_name, shift.cash_register,
                    shift.status, shift.repeat_type, shift.notes, core::utc_now(), schedule_id});
  audit("personal.editar_turno", schedule_id);
  EmployeeSchedule changed = *load_schedule(schedule_id);
  session_.commit();
  return changed;
}

void ShiftPlanService::delete_schedule(std::int64_t schedule_id) {
  // The store-scoped read turns a shift of another store into a not-found refusal. The audit is
  // added before the row is deleted.
  if (!load_schedule(schedule_id)) refuse(kScheduleNotFound);
  audit("personal.eliminar_turno", schedule_id);
  session_.execute("DELETE FROM employee_schedules WHERE id = ?", {schedule_id});
  session_.commit();
}

}  // namespace tikro::services
