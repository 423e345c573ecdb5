#pragma once
// Request and response records of /api/auth. Bodies that break a request
// record are answered 422 before any handler runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/clock.hpp"
#include "backend/schemas/validation.hpp"

namespace tikro::api {

// username, password (the PIN for PIN logins), auth_mode (default "auto").
extern const RecordSchema kLoginRequest;
// challenge_token, code (exactly 8 characters).
extern const RecordSchema kAdmin2FAVerifyRequest;
// action (1 to 80 characters), code (exactly 8).
extern const RecordSchema kAdminActionAuthorizationRequest;
// full_name, username (at least 3 each), email, phone, pin (exactly 4) optional.
extern const RecordSchema kUserProfileUpdate;
// current_password (at least 1), new_password (at least 8).
extern const RecordSchema kUserPasswordUpdate;
// enabled, current_password (1 to 256), code (at most 8, default "").
extern const RecordSchema kTwoFactorPreference;
// current_password (1 to 256): a new security code replaces the second
// factor, so it asks for proof of the first.
extern const RecordSchema kUserSecurityCodeCreate;

// What the screen application knows of the signed-in user.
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

nlohmann::json to_json(const UserSession& session);
nlohmann::json to_json(const TokenResponse& response);            // token_type "bearer"
nlohmann::json to_json(const Admin2FARequiredResponse& response);  // requires_2fa, message
nlohmann::json to_json(const UserSecurityCodeResponse& response);

}  // namespace tikro::api
