/*
 * Validates the configured gateway base URL, sends JSON POSTs to it through the shared HTTP
 * client, and turns every transport, status, size or parse problem into a GatewayFailure with a
 * short reason. AiGateway checks its base once in the constructor, so every call builds on a URL
 * that has already been accepted. call sends the request and maps the answer; the named auth
 * methods only choose a path and a body. On the chat paths, a non-200 answer whose JSON detail is
 * a known chat reason is passed on as that reason, and any other 429 gets a retry wait from
 * gateway_retry_after.
 */
#include "backend/services/ai_gateway.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "backend/core/ascii.hpp"
#include "backend/core/url.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono_literals;

// Used as both the connect timeout and the whole-request timeout in call.
constexpr auto kGatewayTimeout = 25s;
// Ceiling in seconds for a 429 wait, and also the fallback when Retry-After is missing or
// unusable.
constexpr int kLongestRetryAfter = 600;

// Only these detail values from a chat-path refusal are passed through unchanged; call turns any
// other refusal into a generic reason.
constexpr std::array<std::string_view, 7> kChatGatewayReasons{
    "sensitive_input",       "session_expired",         "session_invalid",           "provider_rate_limit",
    "provider_unavailable",  "monthly_quota_exhausted", "provider_model_unavailable",
};

}  // namespace

// Linear search over the fixed entries; the comparison is exact and case-sensitive.
bool is_chat_gateway_reason(std::string_view reason) {
  for (auto known : kChatGatewayReasons) {
    if (known == reason) return true;
  }
  return false;
}

std::string checked_gateway_base(std::string_view url, std::string_view allowed_host) {
  const std::string base = core::strip_trailing_slashes(core::trim_ascii(url));
  const auto invalid = [] { return GatewayFailure("invalid_gateway"); };
  constexpr std::string_view kScheme = "https://";
  if (base.size() <= kScheme.size() || !core::ascii_iequals(std::string_view(base).substr(0, kScheme.size()), kScheme)) {
    throw invalid();
  }
  if (base.find_first_of("?#") != std::string::npos) throw invalid();
  // Any control, space or non-ASCII byte is refused, so the host and path checks below work on
  // plain printable ASCII only.
  for (unsigned char c : base) {
    if (c <= 0x20 || c >= 0x7f) throw invalid();
  }
  const std::string_view rest = std::string_view(base).substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // An '@' in the authority means user info, which is refused outright.
  if (authority.find('@') != std::string_view::npos) throw invalid();
  std::string_view host = authority;
  // The last colon splits off the port, which must be non-empty and all digits; for example,
  // "host:8443" leaves the host as "host".
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) throw invalid();
    host = authority.substr(0, colon);
  }
  // The host matches case-insensitively, but the path must equal kAiGatewayPath exactly, so a
  // missing path or any extra segment is refused.
  if (!core::ascii_iequals(host, allowed_host) || path != kAiGatewayPath) throw invalid();
  return base;
}

int gateway_retry_after(const std::optional<std::string>& header) {
  if (!header) return kLongestRetryAfter;
  const std::string_view text = core::trim_ows(*header);
  // Only plain digits are accepted; an HTTP-date or a signed number gets the full 600-second wait.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return kLongestRetryAfter;
  if (text.size() > 6) return kLongestRetryAfter;  // far beyond the ceiling
  int seconds = 0;
  // Six digits at most always fit in an int. The clamp then turns "0" into 1 and "1200" into 600.
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return std::clamp(seconds, 1, kLongestRetryAfter);
}

// The base is validated before the HttpClient is stored, so an invalid base throws GatewayFailure
// and no object is built.
AiGateway::AiGateway(std::string_view base_url, std::string_view allowed_host,
                     std::shared_ptr<core::HttpClient> http)
    : base_(checked_gateway_base(base_url, allowed_host)), http_(std::move(http)) {}

nlohmann::json AiGateway::call(std::string_view path, const nlohmann::json& body,
                               const std::optional<std::string>& token) const {
  core::HttpRequest request;
  request.method = "POST";
  // The path is appended as given; every caller shown passes a path starting with '/'.
  request.url = base_ + std::string(path);
  request.headers.emplace_back("Accept", "application/json");
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  // A null body, as status and revoke pass, is sent as {}.
  request.set_json((body.is_null() ? nlohmann::json::object() : body).dump());
  request.connect_timeout = kGatewayTimeout;
  request.timeout = kGatewayTimeout;
  // Redirects are not followed and https is required, so the request goes only to the checked
  // base.
  request.follow_redirects = false;
  request.require_https = true;
  // One byte more than allowed tells an answer over the limit from one at it.
  request.max_response_bytes = kAiGatewayMaxAnswerBytes + 1;

  core::HttpResponse response;
  try {
    // Only transport errors are caught here; they all become nimbra_ai_unavailable.
    response = http_->send(request);
  } catch (const core::HttpTransportError&) {
    throw GatewayFailure("nimbra_ai_unavailable");
  }
  // Only the chat endpoints may expose the gateway's own detail reason; the auth endpoints never
  // do.
  const bool chat_path = path == "/messages.php" || path == "/complete.php";
  const bool within_limit = response.body.size() <= kAiGatewayMaxAnswerBytes;
  if (response.status != 200) {
    // An oversized error body is never parsed. Parsing with exceptions turned off yields a
    // discarded value for bad JSON, which then fails is_object.
    if (chat_path && within_limit) {
      auto parsed = nlohmann::json::parse(response.body, nullptr, false);
      if (parsed.is_object()) {
        auto detail = parsed.find("detail");
        if (detail != parsed.end() && detail->is_string() && is_chat_gateway_reason(detail->get<std::string>())) {
          throw GatewayFailure(detail->get<std::string>());
        }
      }
    }
    // A 429 without a known chat reason becomes auth_rate_limit with a wait of 1 to 600 seconds;
    // for example, Retry-After: 30 gives 30.
    if (response.status == 429) throw GatewayFailure("auth_rate_limit", gateway_retry_after(response.header("Retry-After")));
    throw GatewayFailure("nimbra_ai_unavailable");
  }
  // A 200 body larger than kAiGatewayMaxAnswerBytes is refused rather than parsed.
  if (!within_limit) throw GatewayFailure("nimbra_ai_unavailable");
  auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  // Unparseable JSON counts as the gateway being unavailable, while valid JSON that is not an
  // object, such as an array, gets the separate reason below.
  if (parsed.is_discarded()) throw GatewayFailure("nimbra_ai_unavailable");
  if (!parsed.is_object()) throw GatewayFailure("invalid_gateway_response");
  return parsed;
}

// The auth steps send no bearer token; each one only chooses its endpoint and body fields.
nlohmann::json AiGateway::begin(std::string_view store_code, std::int64_t user_id, std::string_view email) const {
  return call("/auth/start.php", {{"store_code", store_code}, {"tikro_user_id", user_id}, {"email", email}});
}

nlohmann::json AiGateway::exchange(std::string_view challenge, std::string_view id_token) const {
  return call("/auth/exchange.php", {{"challenge", challenge}, {"id_token", id_token}});
}

nlohmann::json AiGateway::verify(std::string_view ticket, std::string_view code) const {
  return call("/auth/verify.php", {{"ticket", ticket}, {"code", code}});
}

// status and revoke send an empty object and authenticate only by the bearer token.
nlohmann::json AiGateway::status(const std::string& token) const { return call("/auth/status.php", nullptr, token); }

nlohmann::json AiGateway::revoke(const std::string& token) const { return call("/auth/logout.php", nullptr, token); }

}  // namespace tikro::services
