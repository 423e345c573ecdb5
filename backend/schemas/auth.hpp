#pragma once
// Request and response records of /api/auth. Bodies that break a request
// record are answered 422 before any handler runs.
#include <nlohmann/json_fwd.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/auth_service.hpp"

namespace tikro::schemas {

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
nlohmann::json to_json(const services::UserSession& session);
nlohmann::json to_json(const services::TokenResponse& response);            // token_type "bearer"
nlohmann::json to_json(const services::Admin2FARequiredResponse& response);  // requires_2fa, message
nlohmann::json to_json(const services::UserSecurityCodeResponse& response);

}  // namespace tikro::schemas
