#pragma once
// Compact JSON Web Tokens signed with HMAC-SHA256, and nothing else: the
// header is {"alg":"HS256","typ":"JWT"}, and a token whose header names any
// other algorithm (including "none") is refused before its signature is
// looked at.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tikro::security {

// `claims` must be a JSON object (std::invalid_argument otherwise).
std::string encode_hs256_jwt(const nlohmann::json& claims, std::string_view key);

// The claims of a token that is well formed, signed with HS256 under `key`,
// whose claims are an object, and whose numeric `exp` lies after the clock's
// current time (no leeway). nullopt for every failure.
std::optional<nlohmann::json> decode_hs256_jwt(std::string_view token, std::string_view key);

}  // namespace tikro::security
