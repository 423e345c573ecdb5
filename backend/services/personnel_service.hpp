#pragma once
// The store's staff as its administrator manages them: the overview, operator
// accounts (password, PIN, role), blocking, closing and expelling sessions,
// and the monthly plan of work shifts.
//
// PersonnelService works through the one session it is given and commits
// once per change, with the change's audit record. Every user it reaches is
// a user of the acting administrator's store (another store's user is
// "user_not_found"). Every change of a user re-signs the row before the
// commit, and only after the row's current signature verified: a row written
// behind the program is refused ("user_integrity_failed") unless the change
// resets its credentials, which is how an administrator takes it back on
// purpose (the two-factor secret is then dropped too, as nothing of the old
// credentials can be trusted). No change leaves the store without an active,
// trusted administrator ("last_store_admin"), and no administrator blocks,
// expels, deactivates or demotes their own account ("own_account_lockout").
//
// Refusals are core::ServiceError with the codes below.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/models/roles.hpp"
#include "backend/services/shift_plan.hpp"

namespace tikro::services {

inline constexpr std::string_view kUserNotFound = "user_not_found";                           // 404
inline constexpr std::string_view kCannotCreateAdmin = "store_admin_cannot_create_admin";     // 403
inline constexpr std::string_view kUsernameAlreadyExists = "username_already_exists";         // 400
inline constexpr std::string_view kRoleNotFound = "role_not_found";                           // 400
inline constexpr std::string_view kUserIntegrityFailed = "user_integrity_failed";             // 409
inline constexpr std::string_view kLastStoreAdmin = "last_store_admin";                       // 409
inline constexpr std::string_view kOwnAccountLockout = "own_account_lockout";                 // 409
inline constexpr std::string_view kShiftStartEqualsEnd = "shift_start_equals_end";            // 400
inline constexpr std::string_view kInvalidShiftStatus = "invalid_shift_status";               // 400
inline constexpr std::string_view kInvalidRepeatType = "invalid_repeat_type";                 // 400
inline constexpr std::string_view kEmployeeNotFound = "employee_not_found";                   // 404
inline constexpr std::string_view kCannotScheduleAdmin = "cannot_schedule_admin";             // 400
inline constexpr std::string_view kEmployeeShiftOverlap = "employee_shift_overlap";           // 400
inline constexpr std::string_view kScheduleNotFound = "schedule_not_found";                   // 404
inline constexpr std::string_view kInvalidMonth = "invalid_month";                            // 400
// A duplicate e-mail is services::kUserOrEmailTaken (409), as in the profile.

inline constexpr std::string_view kSessionClosedMessage = "Sesion local marcada para cierre.";
inline constexpr std::string_view kUserExpelledMessage = "Usuario expulsado y bloqueado.";

// Who acts: the identified caller.
struct PersonnelCaller {
  std::int64_t id = 0;
  std::optional<std::int64_t> store_id;
  bool store_admin = false;  // an operator reads only their own shifts
};

// A user as the personnel screen shows it. `role_name` is the name of the
// user's first role (lowest role id), or "Sin rol".
struct PersonnelUser {
  std::int64_t id = 0;
  std::string full_name;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string role_name;
  bool is_active = true;
  std::optional<core::UtcTime> last_access;
  std::optional<std::string> cash_register;
  bool has_pin = false;
};

struct PersonnelRole {
  std::string name;
  std::string label;
  std::string description;
  std::vector<std::string> permissions;
};

struct PersonnelSession {
  std::int64_t user_id = 0;
  std::string equipment;
  std::string user;
  core::UtcTime started_at{};
};

struct PersonnelShift {  // an open cash register
  std::string user;
  std::string cash_register;
  std::string started_at;
  std::string sales_total;
  std::string difference;
  std::string status;
};

struct PersonnelAuditEntry {
  std::int64_t id = 0;
  std::optional<std::int64_t> user_id;
  std::string action;
  std::string entity_type;
  std::optional<std::string> entity_id;
  core::UtcTime created_at{};
};

struct PersonnelOverview {
  std::int64_t active_users = 0;
  std::int64_t connected_now = 0;
  std::int64_t open_shifts = 0;
  std::int64_t blocked_users = 0;
  std::vector<PersonnelUser> users;
  std::vector<PersonnelRole> roles;
  std::vector<PersonnelSession> sessions;
  std::vector<PersonnelShift> shifts;
  std::vector<PersonnelAuditEntry> audit;
};

struct PersonnelUserCreate {
  std::string full_name;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string password;
  std::string role = std::string(models::kOperatorRole);
  std::optional<std::string> pin;
};

// Absent members are left as they are; email and phone may be cleared.
struct PersonnelUserUpdate {
  std::optional<std::string> full_name;
  std::optional<std::optional<std::string>> email;
  std::optional<std::optional<std::string>> phone;
  std::optional<std::string> password;
  std::optional<std::string> role;
  std::optional<bool> is_active;
  std::optional<std::string> pin;
};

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

class PersonnelService {
 public:
  PersonnelService(db::Session& session, PersonnelCaller caller) : session_(session), caller_(caller) {}

  PersonnelOverview overview();

  PersonnelUser create_user(const PersonnelUserCreate& input);
  PersonnelUser update_user(std::int64_t user_id, const PersonnelUserUpdate& input);
  PersonnelUser block_user(std::int64_t user_id);
  PersonnelUser unblock_user(std::int64_t user_id);
  // Clears the user's session register name; the user stays active.
  void close_session(std::int64_t user_id);
  // Blocks the user and clears the session register name.
  void expel_user(std::int64_t user_id);

  ScheduleMonth schedule_month(std::string_view month);
  EmployeeSchedule create_schedule(const EmployeeScheduleCreate& input);
  EmployeeSchedule update_schedule(std::int64_t schedule_id, const EmployeeScheduleUpdate& input);
  void delete_schedule(std::int64_t schedule_id);

  // Columns of users to write, by name.
  using UserColumns = std::vector<std::pair<std::string_view, db::Param>>;

 private:
  struct StoreUser;
  PersonnelUser change_user(std::int64_t user_id, const UserColumns& columns, std::string_view action,
                            bool takes_access);
  StoreUser store_user(std::int64_t user_id);
  PersonnelUser read_user(std::int64_t user_id);
  void check_no_lockout(const StoreUser& target);
  void check_trusted(const StoreUser& target, bool resets_credentials);
  std::int64_t role_id(std::string_view role);
  EmployeeSchedule validate_and_fill(EmployeeSchedule shift, std::optional<std::int64_t> self_id);
  std::optional<EmployeeSchedule> load_schedule(std::int64_t schedule_id);
  void audit(std::string_view action, std::string_view entity_type, std::int64_t entity_id);

  db::Session& session_;
  PersonnelCaller caller_;
};

}  // namespace tikro::services
