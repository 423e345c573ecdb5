#pragma once
// The store's monthly plan of work shifts as its administrator keeps it:
// the month with its summary and warnings, and shifts created, changed and
// removed, each checked against the employee's other shifts of the day.
// Operators read only their own shifts.
//
// ShiftPlanService works through the one session it is given and commits
// once per change, with the change's audit record. An employee is an active
// user of the caller's store who is not its administrator.
//
// Refusals are core::ServiceError with the codes below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"
#include "backend/services/personnel_service.hpp"
#include "backend/services/shift_plan.hpp"

namespace tikro::services {

inline constexpr std::string_view kShiftStartEqualsEnd = "shift_start_equals_end";            // 400
inline constexpr std::string_view kInvalidShiftStatus = "invalid_shift_status";               // 400
inline constexpr std::string_view kInvalidRepeatType = "invalid_repeat_type";                 // 400
inline constexpr std::string_view kEmployeeNotFound = "employee_not_found";                   // 404
inline constexpr std::string_view kCannotScheduleAdmin = "cannot_schedule_admin";             // 400
inline constexpr std::string_view kEmployeeShiftOverlap = "employee_shift_overlap";           // 400
inline constexpr std::string_view kScheduleNotFound = "schedule_not_found";                   // 404
inline constexpr std::string_view kInvalidMonth = "invalid_month";                            // 400

struct EmployeeSchedule {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::optional<std::int64_t> store_id;
  core::Date shift_date;
  ClockTime start_time;
  ClockTime end_time;
  std::int64_t break_minutes = 0;
  std::string role_name;
  std::optional<std::string> cash_register;
  std::string status;
  std::string repeat_type;
  std::optional<std::string> notes;
  std::optional<std::int64_t> created_by;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct EmployeeScheduleCreate {
  std::int64_t employee_id = 0;
  core::Date shift_date;
  ClockTime start_time;
  ClockTime end_time;
  std::int64_t break_minutes = 0;
  std::string role_name = "Operador";
  std::optional<std::string> cash_register;
  std::string status = "programado";
  std::string repeat_type = "none";
  std::optional<std::string> notes;
};

// Absent members keep the stored values; cash_register and notes may be cleared.
struct EmployeeScheduleUpdate {
  std::optional<std::int64_t> employee_id;
  std::optional<core::Date> shift_date;
  std::optional<ClockTime> start_time;
  std::optional<ClockTime> end_time;
  std::optional<std::int64_t> break_minutes;
  std::optional<std::string> role_name;
  std::optional<std::optional<std::string>> cash_register;
  std::optional<std::string> status;
  std::optional<std::string> repeat_type;
  std::optional<std::optional<std::string>> notes;
};

struct ScheduleMonth {
  std::string month;  // as requested
  std::vector<EmployeeSchedule> schedules;
  ShiftMonthSummary summary;
  std::int64_t active_employees = 0;
};

class ShiftPlanService {
 public:
  ShiftPlanService(db::Session& session, PersonnelCaller caller) : session_(session), caller_(caller) {}

  ScheduleMonth schedule_month(std::string_view month);
  EmployeeSchedule create_schedule(const EmployeeScheduleCreate& input);
  EmployeeSchedule update_schedule(std::int64_t schedule_id, const EmployeeScheduleUpdate& input);
  void delete_schedule(std::int64_t schedule_id);

 private:
  EmployeeSchedule validate_and_fill(EmployeeSchedule shift, std::optional<std::int64_t> self_id);
  std::optional<EmployeeSchedule> load_schedule(std::int64_t schedule_id);
  void audit(std::string_view action, std::int64_t schedule_id);

  db::Session& session_;
  PersonnelCaller caller_;
};

}  // namespace tikro::services
