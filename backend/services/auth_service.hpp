#pragma once
// Sign-in and the signed-in user's own account: login with a PIN or a
// password, the administrator's second step, the session view, profile,
// password, security code and two-factor switch; and the administrator's
// code that authorises single actions on an operator's screen.
//
// AuthService works through the one session it is given and commits once
// per user action (also when a refusal must keep a change, as the blocking
// of an operator whose recovery password failed). Refusals are
// core::ServiceError with the codes below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/database/session.hpp"
#include "backend/services/login_throttle.hpp"

namespace tikro::services {

// Codes and texts of refusals.
inline constexpr std::string_view kPosApiDisabled = "pos_api_disabled_until_activation";
inline constexpr std::string_view kInvalidCredentials = "Invalid credentials";
inline constexpr std::string_view kOperatorBlocked = "operator_password_failed_blocked";
inline constexpr std::string_view kInvalid2faToken = "invalid_2fa_token";
inline constexpr std::string_view kAdmin2faNotConfigured = "admin_2fa_not_configured";
inline constexpr std::string_view kAdmin2faInvalid = "admin_2fa_invalid";
inline constexpr std::string_view kAdminActionStoreRequired = "admin_action_store_required";
inline constexpr std::string_view kAdminActionNotSupported = "admin_action_not_supported";
inline constexpr std::string_view kUserOrEmailTaken = "El usuario o email ya esta en uso.";
inline constexpr std::string_view kCurrentPasswordMismatch = "La contrasena actual no coincide.";
inline constexpr std::string_view kDesktopSessionRequired = "Inicia sesion en TIKRO de escritorio.";

// What the service answers; the records of /api/auth render them as JSON.
struct UserSession {
  std::int64_t id = 0;
  std::optional<std::int64_t> store_id;
  std::string full_name;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool is_active = true;
  std::vector<std::string> roles;
  std::optional<std::string> password_tail;
  std::optional<core::UtcTime> password_changed_at;
  std::optional<std::string> security_code_tail;  // last 5 characters of the plain secret
  bool two_factor_enabled = false;
  std::optional<std::string> current_cash_register;
  std::string session_source = "pos";  // "mobile" in the answers of phone pairing
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct TokenResponse {
  std::string access_token;
  int expires_in_minutes = 0;
  UserSession user;
};

struct Admin2FARequiredResponse {
  std::string challenge_token;
};

struct UserSecurityCodeResponse {
  std::string code;
  std::string qr_code;
  UserSession user;
};

// The one action an administrator's code authorises through /authorize-admin-action.
inline constexpr std::string_view kSalesDiscountAction = "sales.discount";

// A login or an administrator's code refused by the throttle; the code is
// the Spanish text "Demasiados intentos. Espera {n} segundos.", answered 429
// with the wait as its Retry-After.
inline constexpr int kTooManyAttemptsStatus = 429;
class TooManyLoginAttempts : public core::ServiceError {
 public:
  explicit TooManyLoginAttempts(std::int64_t retry_after_seconds);
  std::int64_t retry_after_seconds() const noexcept { return hint().retry_after_seconds; }
};

struct LoginInput {
  std::string username;
  std::string password;
  std::string auth_mode = "auto";  // "auto", "pin", "password", "operator_recovery_password"
  std::string peer_address;        // the throttle's second key
};

using LoginOutcome = std::variant<TokenResponse, Admin2FARequiredResponse>;

// What a login issues besides the standard claims (a paired phone's, for example).
struct LoginOptions {
  nlohmann::json extra_claims = nlohmann::json::object();
  std::string session_source = "pos";
  std::optional<std::string> current_cash_register;  // shown in the session instead of the stored one
};

struct ProfileInput {
  std::string full_name;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> pin;
};

class AuthService {
 public:
  explicit AuthService(db::Session& session) : session_(session) {}

  // POST /login. Failures of the credentials count against the throttle's
  // key (user name as sent, peer address); a good password or PIN resets it.
  LoginOutcome login(const LoginInput& input, LoginThrottle& throttle);
  // POST /login/verify-2fa. Wrong codes count against the challenge and
  // against its user at the peer address (see admin_code_throttle).
  TokenResponse verify_2fa(std::string_view challenge_token, std::string_view code,
                           std::string_view peer_address);
  // Sets last_access_at, re-signs, commits and answers a new access token.
  TokenResponse issue_login(std::int64_t user_id, const LoginOptions& options = {});

  UserSession user_session(std::int64_t user_id, std::string_view session_source = "pos");
  UserSession update_profile(std::int64_t user_id, const ProfileInput& input);
  UserSession change_password(std::int64_t user_id, std::string_view current_password,
                                   std::string_view new_password);
  // A new two-factor secret. Refused for a paired phone's session and
  // without the current password.
  UserSecurityCodeResponse new_security_code(std::int64_t user_id, std::string_view current_password,
                                                  bool phone_session);
  UserSession set_two_factor(std::int64_t user_id, bool enabled, std::string_view current_password,
                                  std::string_view code);
  // POST /authorize-admin-action: checks only, records nothing but a wrong
  // code in the throttle.
  void authorize_admin_action(std::int64_t caller_id, std::optional<std::int64_t> store_id,
                              std::string_view action, std::string_view code);

 private:
  db::Session& session_;
};

// Wrong administrator's codes are counted like failed logins, in one
// throttle for the whole process (so every endpoint that takes a code shares
// the count): per caller for codes typed inside a request, per challenge and
// per user and peer address at the second login step. While a key waits,
// even a right code is refused with TooManyLoginAttempts before it is checked.
LoginThrottle& admin_code_throttle();

// Whether `code` is a current code of an active, validly signed
// administrator of the store, typed by the signed-in user `caller_id`.
// Refuses with "admin_action_store_required" (no store),
// TooManyLoginAttempts (too many wrong codes of this caller),
// "admin_2fa_not_configured" (no such administrator with a security code) or
// "admin_2fa_invalid" (counted against the caller). Reads only; joins the
// caller's work. Every check of an administrator's code inside a request
// (credit sales, refunds, discounts) goes through here.
void verify_store_admin_code(db::Session& session, std::optional<std::int64_t> store_id, std::string_view code,
                             std::int64_t caller_id);

// The id of the first active, validly signed store administrator of any
// store (in order of id) with a security code for whom `code` is a current
// code. Wrong codes count against `throttle_key` in admin_code_throttle();
// refuses with TooManyLoginAttempts while it waits and "admin_2fa_invalid"
// when no administrator accepts the code. Reads only.
std::int64_t store_admin_accepting_code(db::Session& session, std::string_view code, const std::string& throttle_key);

}  // namespace tikro::services
