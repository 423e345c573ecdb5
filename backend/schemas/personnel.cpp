/*
 * Defines the checked records for personnel users and employee schedules, turns a checked record
 * into the service's create or update input, and builds the JSON answers for users, the personnel
 * overview and a month of schedules. A record is first validated against its RecordSchema. The
 * converters then read fields they can rely on, parsing dates and clock times again and treating a
 * failed parse as a logic error. On updates, only the members read through nullable_change tell an
 * absent member, which leaves the value, from null, which clears it.
 */
#include "backend/schemas/personnel.hpp"

#include <stdexcept>

#include "backend/core/decimal_json.hpp"
#include "backend/models/roles.hpp"
#include "backend/schemas/field_values.hpp"

namespace tikro::schemas {
namespace {

// Two-digit hours from 00 to 23 and minutes from 00 to 59, with optional seconds: "07:30" and
// "23:59:59" fit, while "24:00" and "7:30" do not.
constexpr const char* kClockTimePattern = "([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?";


// Reads a field the record already checked.
services::ClockTime clock_time(const std::string& text) {
  // The schema's pattern has already accepted this text, so a failed parse means the pattern and
  // parse_clock_time disagree; that is why it throws logic_error rather than answering 422.
  auto time = services::parse_clock_time(text);
  if (!time) throw std::logic_error("a checked time did not parse");
  return *time;
}

// The same rule applies to dates, which date_field has already checked.
core::Date date(const std::string& text) {
  auto value = core::parse_date(text);
  if (!value) throw std::logic_error("a checked date did not parse");
  return *value;
}

// A nullable member of a change: absent leaves it, null clears it.
std::optional<std::optional<std::string>> nullable_change(const Record& record, std::string_view name) {
  // An absent member gives nullopt (keep the value). A present one gives an inner optional that is
  // empty for null (clear it) or holds the text, so {"email": null} becomes a filled outer
  // optional holding nullopt.
  if (!record.has(name)) return std::nullopt;
  return std::optional<std::optional<std::string>>(std::in_place, record.optional_string(name));
}

std::vector<FieldRule> schedule_fields(bool create) {
  // On an update every field is optional, and a null for a field that cannot
  // be empty leaves it as it is.
  auto rule = [create](FieldRule field, nlohmann::json default_value = nullptr) {
    if (!create) return field.optional().nullable();
    if (!default_value.is_null()) return field.optional(std::move(default_value));
    return field;
  };
  // cash_register and notes are optional and nullable in both modes, because null is how an update
  // clears them.
  auto nullable = [](FieldRule field) { return field.optional().nullable(); };
  return {
      rule(int_field("employee_id")),
      rule(date_field("shift_date")),
      rule(string_field("start_time").pattern(kClockTimePattern)),
      rule(string_field("end_time").pattern(kClockTimePattern)),
      rule(int_field("break_minutes").ge("0").le("600"), 0),
      rule(string_field("role_name").max_length(80), "Operador"),
      nullable(string_field("cash_register").max_length(80)),
      rule(string_field("status").max_length(30), "programado"),
      rule(string_field("repeat_type").max_length(40), "none"),
      nullable(string_field("notes")),
  };
}

}  // namespace

// A pin with a minimum and maximum length of 4 must be exactly four characters; role defaults to
// the operator role name.
const RecordSchema kPersonnelUserCreate{"PersonnelUserCreate",
                                        {
                                            string_field("full_name").min_length(3).max_length(160),
                                            string_field("username").min_length(3).max_length(80),
                                            string_field("email").optional().nullable().max_length(180),
                                            string_field("phone").optional().nullable().max_length(40),
                                            string_field("password").min_length(6),
                                            string_field("role").optional(std::string(models::kOperatorRole)),
                                            string_field("pin").optional().nullable().min_length(4).max_length(4),
                                        }};

// Every member is optional, and username has no field here.
const RecordSchema kPersonnelUserUpdate{"PersonnelUserUpdate",
                                        {
                                            string_field("full_name").optional().nullable().min_length(3).max_length(160),
                                            string_field("email").optional().nullable().max_length(180),
                                            string_field("phone").optional().nullable().max_length(40),
                                            string_field("password").optional().nullable().min_length(6),
                                            string_field("role").optional().nullable(),
                                            bool_field("is_active").optional().nullable(),
                                            string_field("pin").optional().nullable().min_length(4).max_length(4),
                                        }};

const RecordSchema kEmployeeScheduleCreate{"EmployeeScheduleCreate", schedule_fields(true)};
const RecordSchema kEmployeeScheduleUpdate{"EmployeeScheduleUpdate", schedule_fields(false)};

// month is only required to be text by this schema.
const RecordSchema kScheduleMonthQuery{"ScheduleMonthQuery", {string_field("month")}};

services::PersonnelUserCreate personnel_user_create(const Record& record) {
  services::PersonnelUserCreate input;
  input.full_name = record.string("full_name");
  input.username = record.string("username");
  input.email = record.optional_string("email");
  input.phone = record.optional_string("phone");
  input.password = record.string("password");
  // role always has a value, either from the body or from the schema's default.
  input.role = record.string("role");
  input.pin = record.optional_string("pin");
  return input;
}

services::PersonnelUserUpdate personnel_user_update(const Record& record) {
  services::PersonnelUserUpdate input;
  // full_name, password, role and pin are read with optional_string, so an absent member and null
  // both leave them as they are; email and phone go through nullable_change, so null clears them.
  input.full_name = record.optional_string("full_name");
  input.email = nullable_change(record, "email");
  input.phone = nullable_change(record, "phone");
  input.password = record.optional_string("password");
  input.role = record.optional_string("role");
  input.is_active = record.optional_boolean("is_active");
  input.pin = record.optional_string("pin");
  return input;
}

services::EmployeeScheduleCreate employee_schedule_create(const Record& record) {
  services::EmployeeScheduleCreate input;
  input.employee_id = record.integer("employee_id");
  // Required fields are present after validation, so the date and times are parsed with no empty
  // case.
  input.shift_date = date(record.string("shift_date"));
  input.start_time = clock_time(record.string("start_time"));
  input.end_time = clock_time(record.string("end_time"));
  // break_minutes lies between 0 and 600 and is 0 when it was not sent.
  input.break_minutes = record.integer("break_minutes");
  input.role_name = record.string("role_name");
  input.cash_register = record.optional_string("cash_register");
  input.status = record.string("status");
  input.repeat_type = record.string("repeat_type");
  input.notes = record.optional_string("notes");
  return input;
}

services::EmployeeScheduleUpdate employee_schedule_update(const Record& record) {
  services::EmployeeScheduleUpdate input;
  input.employee_id = record.optional_integer("employee_id");
  // A date or time is converted only when it is present and not null; null leaves the stored one.
  if (auto text = record.optional_string("shift_date")) input.shift_date = date(*text);
  if (auto text = record.optional_string("start_time")) input.start_time = clock_time(*text);
  if (auto text = record.optional_string("end_time")) input.end_time = clock_time(*text);
  input.break_minutes = record.optional_integer("break_minutes");
  input.role_name = record.optional_string("role_name");
  // On an update, only cash_register and notes can be cleared with null.
  input.cash_register = nullable_change(record, "cash_register");
  input.status = record.optional_string("status");
  input.repeat_type = record.optional_string("repeat_type");
  input.notes = nullable_change(record, "notes");
  return input;
}

nlohmann::json personnel_user_read(const services::PersonnelUser& user) {
  // The functions list depends only on whether the role equals the operator role; any other role
  // gets the single full-administration entry.
  const bool is_operator = user.role_name == models::kOperatorRole;
  nlohmann::json functions = is_operator
                                 ? nlohmann::json::array({"ventas", "abrir caja", "cerrar caja", "clientes: pagos", "perfil"})
                                 : nlohmann::json::array({"administracion completa"});
  return {{"id", user.id},
          {"full_name", user.full_name},
          {"username", user.username},
          {"email", or_null(user.email)},
          {"phone", or_null(user.phone)},
          {"role", user.role_name == models::kStoreAdminRole ? "Administrador" : "Operador"},
          {"is_active", user.is_active},
          {"last_access", optional_time(user.last_access)},
          {"cash_register", or_null(user.cash_register)},
          {"has_pin", user.has_pin},
          {"functions", std::move(functions)}};
}

// Each list in the overview becomes an array in the service's order; an empty list gives an empty
// array, not null.
nlohmann::json personnel_payload(const services::PersonnelOverview& overview) {
  nlohmann::json users = nlohmann::json::array();
  for (const auto& user : overview.users) users.push_back(personnel_user_read(user));
  nlohmann::json roles = nlohmann::json::array();
  for (const auto& role : overview.roles) {
    roles.push_back({{"name", role.name},
                     {"label", role.label},
                     {"description", role.description},
                     {"permissions", role.permissions}});
  }
  nlohmann::json sessions = nlohmann::json::array();
  for (const auto& session : overview.sessions) {
    // Session start times are formatted as ISO text, while a shift's started_at is passed through
    // as the service holds it.
    sessions.push_back({{"user_id", session.user_id},
                        {"equipment", session.equipment},
                        {"user", session.user},
                        {"started_at", core::format_iso(session.started_at)}});
  }
  nlohmann::json shifts = nlohmann::json::array();
  for (const auto& shift : overview.shifts) {
    shifts.push_back({{"user", shift.user},
                      {"cash_register", shift.cash_register},
                      {"started_at", shift.started_at},
                      {"sales_total", shift.sales_total},
                      {"difference", shift.difference},
                      {"status", shift.status}});
  }
  nlohmann::json audit = nlohmann::json::array();
  for (const auto& entry : overview.audit) {
    audit.push_back({{"id", entry.id},
                     {"user_id", or_null(entry.user_id)},
                     {"action", entry.action},
                     {"entity_type", entry.entity_type},
                     {"entity_id", or_null(entry.entity_id)},
                     {"created_at", core::format_iso(entry.created_at)}});
  }
  return {{"summary",
           {{"active_users", overview.active_users},
            {"connected_now", overview.connected_now},
            {"open_shifts", overview.open_shifts},
            {"blocked_users", overview.blocked_users}}},
          {"users", std::move(users)},
          {"roles", std::move(roles)},
          {"permissions", nlohmann::json::array()},
          {"sessions", std::move(sessions)},
          {"shifts", std::move(shifts)},
          {"audit", std::move(audit)}};
}

nlohmann::json employee_schedule_read(const services::EmployeeSchedule& shift) {
  // shift_date, start_time, end_time and the two timestamps are sent as text through their core
  // and service formatters.
  return {{"id", shift.id},
          {"employee_id", shift.employee_id},
          {"employee_name", shift.employee_name},
          {"store_id", or_null(shift.store_id)},
          {"shift_date", core::format_date(shift.shift_date)},
          {"start_time", services::format_clock_time(shift.start_time)},
          {"end_time", services::format_clock_time(shift.end_time)},
          {"break_minutes", shift.break_minutes},
          {"role_name", shift.role_name},
          {"cash_register", or_null(shift.cash_register)},
          {"status", shift.status},
          {"repeat_type", shift.repeat_type},
          {"notes", or_null(shift.notes)},
          {"created_by", or_null(shift.created_by)},
          {"created_at", core::format_iso(shift.created_at)},
          {"updated_at", core::format_iso(shift.updated_at)}};
}

nlohmann::json schedule_month_payload(const services::ScheduleMonth& month) {
  nlohmann::json schedules = nlohmann::json::array();
  for (const auto& shift : month.schedules) schedules.push_back(employee_schedule_read(shift));
  return {{"month", month.month},
          {"schedules", std::move(schedules)},
          {"summary",
           {{"scheduled_hours", core::json_number(month.summary.scheduled_hours.normalized())},
            {"shifts_count", month.summary.shifts_count},
            {"days_without_operator", month.summary.days_without_operator},
            {"active_employees", month.active_employees},
            {"warnings", month.summary.warnings}}}};
}

}  // namespace tikro::schemas
