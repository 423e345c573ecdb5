#pragma once
// Request and response records of /api/personnel. Lengths are capped at the
// columns' widths, so that an over-long text is a 422 on every engine.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/personnel_service.hpp"
#include "backend/services/shift_plan_service.hpp"

namespace tikro::schemas {

// full_name (at least 3), username (at least 3), email, phone (optional),
// password (at least 6), role (default "operator"), pin (optional, exactly 4).
extern const RecordSchema kPersonnelUserCreate;
// All optional: full_name (at least 3), email, phone, password (at least 6),
// role, is_active, pin (exactly 4).
extern const RecordSchema kPersonnelUserUpdate;
// employee_id, shift_date, start_time, end_time ("HH:MM" or "HH:MM:SS"),
// break_minutes (0 to 600, default 0), role_name (default "Operador"),
// cash_register, status (default "programado"), repeat_type (default "none"), notes.
extern const RecordSchema kEmployeeScheduleCreate;
// The same fields, all optional.
extern const RecordSchema kEmployeeScheduleUpdate;
// month (text, "YYYY-MM").
extern const RecordSchema kScheduleMonthQuery;

services::PersonnelUserCreate personnel_user_create(const Record& record);
services::PersonnelUserUpdate personnel_user_update(const Record& record);
services::EmployeeScheduleCreate employee_schedule_create(const Record& record);
services::EmployeeScheduleUpdate employee_schedule_update(const Record& record);

// PersonnelUserRead: role as its label ("Administrador" for store_admin, else
// "Operador") and the functions of the role.
nlohmann::json personnel_user_read(const services::PersonnelUser& user);
// PersonnelPayload.
nlohmann::json personnel_payload(const services::PersonnelOverview& overview);
// EmployeeScheduleRead.
nlohmann::json employee_schedule_read(const services::EmployeeSchedule& shift);
// ScheduleMonthPayload (scheduled_hours as a JSON number; write it with core::dump_json).
nlohmann::json schedule_month_payload(const services::ScheduleMonth& month);

}  // namespace tikro::schemas
