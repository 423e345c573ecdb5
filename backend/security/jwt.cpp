/*
 * Signs and checks HS256 JSON Web Tokens. encode_hs256_jwt joins the fixed header and the dumped
 * claims as base64url segments, then appends the base64url HMAC-SHA256 of that joined text.
 * decode_hs256_jwt checks in a fixed order: exactly three segments, then a header object naming
 * HS256, then a signature matching the HMAC of the first two segments, and last claims that are an
 * object with an unexpired exp. Both functions share the segment parser and the expiry test.
 */
#include "backend/security/jwt.hpp"

#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"

namespace tikro::security {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// Used for both the header and the claims. Text that is not base64url yields nullopt, and so does
// text that is not JSON or is JSON but not an object. Parsing with exceptions off turns bad JSON
// into a discarded value instead of a throw.
std::optional<nlohmann::json> parse_object_segment(std::string_view segment) {
  auto text = core::base64url_decode(segment);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// `exp` must be a number strictly after now; the comparison keeps the
// clock's microseconds so a token expires exactly at its `exp` second.
bool not_expired(const nlohmann::json& claims) {
  auto it = claims.find("exp");
  if (it == claims.end()) return false;
  const auto now_us = core::utc_now().time_since_epoch().count();
  // This is the largest second whose microsecond count fits an int64. An unsigned exp at or past
  // it counts as unexpired, and a negative one at or below its negative counts as expired, so the
  // multiplications never overflow. Example: exp 1000 with now at 1000.000000 s gives 1000000000 >
  // 1000000000, which is false, so the token is expired.
  constexpr std::int64_t kLimit = INT64_MAX / 1'000'000;
  if (it->is_number_unsigned()) {
    const auto exp = it->get<std::uint64_t>();
    return exp >= static_cast<std::uint64_t>(kLimit) || static_cast<std::int64_t>(exp) * 1'000'000 > now_us;
  }
  if (it->is_number_integer()) {
    const auto exp = it->get<std::int64_t>();
    return exp > -kLimit && exp * 1'000'000 > now_us;
  }
  if (it->is_number_float()) return it->get<double>() * 1e6 > static_cast<double>(now_us);
  return false;
}

}  // namespace

std::string encode_hs256_jwt(const nlohmann::json& claims, std::string_view key) {
  if (!claims.is_object()) throw std::invalid_argument("token claims must be a JSON object");
  std::string signing_input = core::base64url_encode(kHeader, false) + "." + core::base64url_encode(claims.dump(), false);
  std::string signature = core::hmac_sha256(key, signing_input);
  return signing_input + "." + core::base64url_encode(signature, false);
}

std::optional<nlohmann::json> decode_hs256_jwt(std::string_view token, std::string_view key) {
  try {
    auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    auto header = parse_object_segment(token.substr(0, first));
    if (!header) return std::nullopt;
    auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") return std::nullopt;

    auto signature = core::base64url_decode(token.substr(second + 1));
    if (!signature) return std::nullopt;
    // The HMAC covers the header and claims text exactly as sent, the dot included, so it is
    // computed on the raw segments before the claims are decoded.
    std::string expected = core::hmac_sha256(key, token.substr(0, second));
    if (!core::constant_time_equals(expected, *signature)) return std::nullopt;

    auto claims = parse_object_segment(token.substr(first + 1, second - first - 1));
    if (!claims || !not_expired(*claims)) return std::nullopt;
    return claims;
  } catch (const std::exception&) {
    // Malformed UTF-8 or an out-of-range number in the claims.
    return std::nullopt;
  }
}

}  // namespace tikro::security
