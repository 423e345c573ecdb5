/*
 * Builds the auth request records that bodies are checked against, and the to_json writers that
 * turn auth service results into answers. None of these request records passes RecordOptions, so
 * unlike the assistant records they set no forbid_extra. The writers nest: both the token answer
 * and the security-code answer embed the full session record written by the first writer, so a
 * client sees one user shape everywhere.
 */
#include "backend/schemas/auth.hpp"

#include <nlohmann/json.hpp>

#include "backend/schemas/field_values.hpp"

namespace tikro::schemas {

// auth_mode is the only optional member and falls back to "auto" when absent, while username and
// password must both be present.
const RecordSchema kLoginRequest{"LoginRequest",
                                 {
                                     string_field("username"),
                                     string_field("password"),
                                     string_field("auth_mode").optional("auto"),
                                 }};

// The minimum and maximum of 8 pin the code to exactly eight characters, and nothing limits it to
// digits, unlike the six-digit assistant code.
const RecordSchema kAdmin2FAVerifyRequest{"Admin2FAVerifyRequest",
                                          {
                                              string_field("challenge_token"),
                                              string_field("code").min_length(8).max_length(8),
                                          }};

const RecordSchema kAdminActionAuthorizationRequest{"AdminActionAuthorizationRequest",
                                                    {
                                                        string_field("action").min_length(1).max_length(80),
                                                        string_field("code").min_length(8).max_length(8),
                                                    }};

// email, phone and pin may each be absent or null, and a pin that is sent as text must be exactly
// four characters.
const RecordSchema kUserProfileUpdate{"UserProfileUpdate",
                                      {
                                          string_field("full_name").min_length(3),
                                          string_field("username").min_length(3),
                                          string_field("email").optional().nullable(),
                                          string_field("phone").optional().nullable(),
                                          string_field("pin").optional().nullable().min_length(4).max_length(4),
                                      }};

const RecordSchema kUserPasswordUpdate{"UserPasswordUpdate",
                                       {
                                           string_field("current_password").min_length(1),
                                           string_field("new_password").min_length(8),
                                       }};

// code defaults to empty text and has a maximum but no minimum, so a body without a code passes
// this record.
const RecordSchema kTwoFactorPreference{"TwoFactorPreference",
                                        {
                                            bool_field("enabled"),
                                            string_field("current_password").min_length(1).max_length(256),
                                            string_field("code").optional("").max_length(8),
                                        }};

const RecordSchema kUserSecurityCodeCreate{"UserSecurityCodeCreate",
                                           {
                                               string_field("current_password").min_length(1).max_length(256),
                                           }};

// Times go through core::format_iso except password_changed_at, the one optional time, which goes
// through optional_time. Optional columns are wrapped in or_null.
nlohmann::json to_json(const services::UserSession& s) {
  return {
      {"id", s.id},
      {"store_id", or_null(s.store_id)},
      {"full_name", s.full_name},
      {"username", s.username},
      {"email", or_null(s.email)},
      {"phone", or_null(s.phone)},
      {"is_active", s.is_active},
      {"roles", s.roles},
      {"password_tail", or_null(s.password_tail)},
      {"password_changed_at", optional_time(s.password_changed_at)},
      {"security_code_tail", or_null(s.security_code_tail)},
      {"two_factor_enabled", s.two_factor_enabled},
      {"current_cash_register", or_null(s.current_cash_register)},
      {"session_source", s.session_source},
      {"created_at", core::format_iso(s.created_at)},
      {"updated_at", core::format_iso(s.updated_at)},
  };
}

// token_type is the fixed text "bearer" whatever the response holds, and the user is written by
// the session writer above.
nlohmann::json to_json(const services::TokenResponse& r) {
  return {{"access_token", r.access_token},
          {"token_type", "bearer"},
          {"expires_in_minutes", r.expires_in_minutes},
          {"user", to_json(r.user)}};
}

// No token or user is sent: requires_2fa is always true and message is the fixed
// "admin_2fa_required", so a client tells this answer from a token answer by its keys.
nlohmann::json to_json(const services::Admin2FARequiredResponse& r) {
  return {{"requires_2fa", true}, {"challenge_token", r.challenge_token}, {"message", "admin_2fa_required"}};
}

// code and qr_code are written as given, next to the full session of the user.
nlohmann::json to_json(const services::UserSecurityCodeResponse& r) {
  return {{"code", r.code}, {"qr_code", r.qr_code}, {"user", to_json(r.user)}};
}

}  // namespace tikro::schemas
