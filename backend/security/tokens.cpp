/*
 * Builds and reads the two kinds of JWT on top of encode_hs256_jwt and decode_hs256_jwt, always
 * under token_secret. Challenge decoding reuses access decoding, so signature and expiry failures
 * surface as invalid_token before the purpose is checked. token_subject_id turns the sub claim
 * back into a numeric user id.
 */
#include "backend/security/tokens.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/core/settings.hpp"
#include "backend/security/jwt.hpp"
#include "backend/security/keys.hpp"

namespace tikro::security {
namespace {

std::int64_t expiry_after(std::chrono::minutes lifetime) {
  // Flooring to whole seconds keeps exp an integer, which not_expired compares at microsecond
  // precision.
  return std::chrono::floor<std::chrono::seconds>(core::utc_now() + lifetime).time_since_epoch().count();
}

}  // namespace

std::string create_access_token(std::string_view subject, const std::vector<std::string>& roles,
                                const nlohmann::json& extra_claims) {
  nlohmann::json claims = {
      {"sub", std::string(subject)},
      {"roles", roles},
      {"exp", expiry_after(std::chrono::minutes(core::settings().access_token_expire_minutes))},
  };
  if (extra_claims.is_object()) {
    // Extra claims are written after the standard ones, so an exp, roles or sub among them
    // overwrites the computed value. Extra claims that are not an object are ignored.
    for (const auto& [key, value] : extra_claims.items()) claims[key] = value;
  }
  return encode_hs256_jwt(claims, token_secret());
}

std::string create_2fa_challenge_token(std::string_view subject) {
  nlohmann::json claims = {
      {"sub", std::string(subject)},
      {"purpose", kTwoFactorPurpose},
      {"exp", expiry_after(std::chrono::minutes(kTwoFactorChallengeMinutes))},
  };
  return encode_hs256_jwt(claims, token_secret());
}

nlohmann::json decode_access_token(std::string_view token) {
  auto claims = decode_hs256_jwt(token, token_secret());
  if (!claims) throw core::ServiceError("invalid_token");
  return std::move(*claims);
}

nlohmann::json decode_2fa_challenge_token(std::string_view token) {
  nlohmann::json claims = decode_access_token(token);
  auto purpose = claims.find("purpose");
  if (purpose == claims.end() || !purpose->is_string() || purpose->get<std::string>() != kTwoFactorPurpose) {
    throw core::ServiceError("invalid_2fa_token");
  }
  return claims;
}

std::optional<std::int64_t> token_subject_id(const nlohmann::json& claims) {
  if (!claims.is_object()) return std::nullopt;
  auto sub = claims.find("sub");
  if (sub == claims.end()) return std::nullopt;
  if (sub->is_number_integer()) return sub->get<std::int64_t>();
  if (!sub->is_string()) return std::nullopt;
  const auto& text = sub->get_ref<const std::string&>();
  // At most 18 digits keeps the value below 10^18, inside int64, so std::stoll cannot overflow.
  // Empty text, or text with a sign or any other non-digit, gives nullopt.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}

}  // namespace tikro::security
