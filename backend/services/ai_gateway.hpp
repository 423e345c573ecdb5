#pragma once
// The client of the maker's AI gateway: every assistant sign-in step and
// every chat question goes through it. The gateway is an https service on
// one fixed host; the base URL comes from the settings and is refused unless
// it names exactly that host and the gateway's path. Calls never follow
// redirects, take at most 25 seconds and accept at most 64 KiB of answer.
//
// Failures carry a short reason (never shown to people, never holding a
// token) and, for a 429 answer, the wait before a retry.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/http_client.hpp"

namespace tikro::services {

class GatewayFailure : public std::runtime_error {
 public:
  explicit GatewayFailure(std::string reason, std::optional<int> retry_after_seconds = std::nullopt)
      : std::runtime_error(reason), reason_(std::move(reason)), retry_after_(retry_after_seconds) {}
  const std::string& reason() const noexcept { return reason_; }
  std::optional<int> retry_after_seconds() const noexcept { return retry_after_; }

 private:
  std::string reason_;
  std::optional<int> retry_after_;
};

inline constexpr std::string_view kAiGatewayPath = "/api/tikro/ai";
inline constexpr std::size_t kAiGatewayMaxAnswerBytes = 65'536;

// The base URL without trailing "/", or GatewayFailure "invalid_gateway"
// unless it is https on `allowed_host` (any port), without user, password,
// query or fragment, with the path exactly kAiGatewayPath.
std::string checked_gateway_base(std::string_view url, std::string_view allowed_host);

// The wait of a 429 answer: its Retry-After header as whole seconds, clamped
// to 1..600; 600 when absent or not a whole number.
int gateway_retry_after(const std::optional<std::string>& header);

// Whether a chat-path refusal of the gateway names this reason.
bool is_chat_gateway_reason(std::string_view reason);

class AiGateway {
 public:
  // Throws GatewayFailure "invalid_gateway" for a base that breaks the rules.
  AiGateway(std::string_view base_url, std::string_view allowed_host, std::shared_ptr<core::HttpClient> http);

  // POST of `body` (an empty object when null) as JSON to base + path, with
  // the token as a bearer when given; the answer's JSON object.
  nlohmann::json call(std::string_view path, const nlohmann::json& body,
                      const std::optional<std::string>& token = std::nullopt) const;

  nlohmann::json begin(std::string_view store_code, std::int64_t user_id, std::string_view email) const;
  nlohmann::json exchange(std::string_view challenge, std::string_view id_token) const;
  nlohmann::json verify(std::string_view ticket, std::string_view code) const;
  nlohmann::json status(const std::string& token) const;
  nlohmann::json revoke(const std::string& token) const;

 private:
  std::string base_;
  std::shared_ptr<core::HttpClient> http_;
};

}  // namespace tikro::services
