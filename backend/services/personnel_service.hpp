#pragma once
// The store's staff as its administrator manages them: the overview, operator
// accounts (password, PIN, role), blocking, closing and expelling sessions,
// (the monthly plan of work shifts is ShiftPlanService).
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

namespace tikro::services {

inline constexpr std::string_view kUserNotFound = "user_not_found";                           // 404
inline constexpr std::string_view kCannotCreateAdmin = "store_admin_cannot_create_admin";     // 403
inline constexpr std::string_view kUsernameAlreadyExists = "username_already_exists";         // 400
inline constexpr std::string_view kRoleNotFound = "role_not_found";                           // 400
inline constexpr std::string_view kUserIntegrityFailed = "user_integrity_failed";             // 409
inline constexpr std::string_view kLastStoreAdmin = "last_store_admin";                       // 409
inline constexpr std::string_view kOwnAccountLockout = "own_account_lockout";                 // 409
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
  std::optional<std::int64_t> store_id;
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

// The users of a store with their first role's name, ordered by name
// (binary order on SQLite, the engine's collation elsewhere).
std::vector<PersonnelUser> store_users(db::Session& session, std::int64_t store_id, bool only_active);
// One user with its first role's name, of whichever store; nullopt when absent.
std::optional<PersonnelUser> find_personnel_user(db::Session& session, std::int64_t user_id);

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
  void audit(std::string_view action, std::string_view entity_type, std::int64_t entity_id);

  db::Session& session_;
  PersonnelCaller caller_;
};

}  // namespace tikro::services
