#pragma once
// Access tokens and two-factor challenge tokens: HS256 JWTs under the
// runtime secret jwt_secret.
//
// Access token claims: `sub` (user id text), `roles` (role names at login),
// `exp` (issue second plus access_token_expire_minutes); extra claims (those
// of a paired phone) are added and may replace the standard ones.
// Challenge token claims: `sub`, `purpose` = "admin_2fa", `exp` (plus 5 min).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::security {

inline constexpr std::string_view kTwoFactorPurpose = "admin_2fa";
inline constexpr int kTwoFactorChallengeMinutes = 5;

std::string create_access_token(std::string_view subject, const std::vector<std::string>& roles,
                                const nlohmann::json& extra_claims = nlohmann::json::object());
std::string create_2fa_challenge_token(std::string_view subject);

// The claims of a token signed under jwt_secret and not expired. Any failure
// raises core::ServiceError("invalid_token").
nlohmann::json decode_access_token(std::string_view token);

// The claims of a valid token whose `purpose` is "admin_2fa". A token that
// does not decode raises "invalid_token"; one with another purpose (or none)
// raises "invalid_2fa_token".
nlohmann::json decode_2fa_challenge_token(std::string_view token);

// The user id in `sub`: decimal digits (as tokens carry it) or a JSON
// integer; nullopt for anything else.
std::optional<std::int64_t> token_subject_id(const nlohmann::json& claims);

}  // namespace tikro::security
