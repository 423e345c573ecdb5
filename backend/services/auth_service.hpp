#pragma once
// Sign-in and the signed-in user's own account: login with a PIN or a
// password, the administrator's second step, the session view, profile,
// password, security code and two-factor switch; and the administrator's
// code that authorises single actions on an operator's screen.
//
// AuthService works through the one session it is given and commits once
// per user action (also when a refusal must keep a change, as the blocking
// of an operator whose recovery password failed). Refusals are
// core::ServiceError with the codes below; each carries the status it is
// answered with as its hint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/database/session.hpp"
#include "backend/schemas/auth.hpp"
#include "backend/services/login_throttle.hpp"

namespace tikro::services {

// Codes and texts of refusals, with the status each is answered with.
inline constexpr std::string_view kPosApiDisabled = "pos_api_disabled_until_activation";    // 403
inline constexpr std::string_view kInvalidCredentials = "Invalid credentials";              // 401
inline constexpr std::string_view kOperatorBlocked = "operator_password_failed_blocked";    // 403
inline constexpr std::string_view kInvalid2faToken = "invalid_2fa_token";                   // 401
inline constexpr std::string_view kAdmin2faNotConfigured = "admin_2fa_not_configured";      // 403; 401 at the second step
inline constexpr std::string_view kAdmin2faInvalid = "admin_2fa_invalid";                   // 401
inline constexpr std::string_view kAdminActionStoreRequired = "admin_action_store_required"; // 403
inline constexpr std::string_view kAdminActionNotSupported = "admin_action_not_supported";  // 400
inline constexpr std::string_view kUserOrEmailTaken = "El usuario o email ya esta en uso.";  // 409
inline constexpr std::string_view kCurrentPasswordMismatch = "La contrasena actual no coincide.";  // 400
inline constexpr std::string_view kDesktopSessionRequired = "Inicia sesion en TIKRO de escritorio.";  // 403

// The one action an administrator's code authorises through /authorize-admin-action.
inline constexpr std::string_view kSalesDiscountAction = "sales.discount";

// A login refused by the throttle (status 429); the code is the Spanish
// text "Demasiados intentos. Espera {n} segundos.".
class TooManyLoginAttempts : public core::ServiceError {
 public:
  explicit TooManyLoginAttempts(std::int64_t retry_after_seconds);
  std::int64_t retry_after_seconds() const noexcept { return retry_after_seconds_; }

 private:
  std::int64_t retry_after_seconds_;
};

struct LoginInput {
  std::string username;
  std::string password;
  std::string auth_mode = "auto";  // "auto", "pin", "password", "operator_recovery_password"
  std::string peer_address;        // the throttle's second key
};

using LoginOutcome = std::variant<api::TokenResponse, api::Admin2FARequiredResponse>;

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
  api::TokenResponse verify_2fa(std::string_view challenge_token, std::string_view code,
                                std::string_view peer_address);
  // Sets last_access_at, re-signs, commits and answers a new access token.
  api::TokenResponse issue_login(std::int64_t user_id, const LoginOptions& options = {});

  api::UserSession user_session(std::int64_t user_id, std::string_view session_source = "pos");
  api::UserSession update_profile(std::int64_t user_id, const ProfileInput& input);
  api::UserSession change_password(std::int64_t user_id, std::string_view current_password,
                                   std::string_view new_password);
  // A new two-factor secret. Refused for a paired phone's session and
  // without the current password.
  api::UserSecurityCodeResponse new_security_code(std::int64_t user_id, std::string_view current_password,
                                                  bool phone_session);
  api::UserSession set_two_factor(std::int64_t user_id, bool enabled, std::string_view current_password,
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

}  // namespace tikro::services
