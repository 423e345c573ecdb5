// The AI gateway client: which base URLs it accepts, and how each answer of
// the gateway becomes a result or a failure reason (scripted transport, and
// the real client against a TLS stand-in for the request's shape).
#include "backend/services/ai_gateway.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_peer.hpp"
#include "tests/support/scripted_http_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::ScriptedHttpClient;

constexpr const char* kGatewayHost = "www.tikro.example";
// The gateway base is in the normalized form that checked_gateway_base returns, with no trailing
// slash.
constexpr const char* kGatewayBase = "https://www.tikro.example/api/tikro/ai";

// Captures either a result or a GatewayFailure's reason and wait, so each table row can compare
// one value.
struct GatewayOutcome {
  std::string reason;  // empty: a result
  std::optional<int> retry_after;
  json result;
};

// The call sends a null payload and the token "tok" over the scripted transport, so only the
// answer pushed onto http decides the outcome.
GatewayOutcome call_with(std::shared_ptr<ScriptedHttpClient> http, const std::string& path) {
  try {
    return {"", std::nullopt, AiGateway(kGatewayBase, kGatewayHost, http).call(path, nullptr, std::string("tok"))};
  } catch (const GatewayFailure& failure) {
    return {failure.reason(), failure.retry_after_seconds(), nullptr};
  }
}

// The scheme and host match without regard to case, and an explicit port is allowed. Refused are:
// an empty port, user info, a query, a fragment, a host that only begins with the gateway host, a
// shorter or longer path, a path in another case, trailing text and an empty URL. Every refusal
// carries the reason "invalid_gateway".
TEST(AiGatewayTest, AcceptsOnlyTheGatewayPathOverHttpsOnItsHost) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://www.tikro.example/api/tikro/ai", true},
      {"https://www.tikro.example/api/tikro/ai/", true},
      {"HTTPS://WWW.TIKRO.EXAMPLE/api/tikro/ai", true},
      {"https://www.tikro.example:8443/api/tikro/ai", true},
      {"http://www.tikro.example/api/tikro/ai", false},
      {"https://evil.example/api/tikro/ai", false},
      {"https://www.tikro.example.evil.example/api/tikro/ai", false},
      {"https://user:pw@www.tikro.example/api/tikro/ai", false},
      {"https://user@www.tikro.example/api/tikro/ai", false},
      {"https://www.tikro.example/api/tikro/ai?x=1", false},
      {"https://www.tikro.example/api/tikro/ai#frag", false},
      {"https://www.tikro.example/api/tikro", false},
      {"https://www.tikro.example/api/tikro/ai/extra", false},
      {"https://www.tikro.example/API/tikro/ai", false},
      {"https://www.tikro.example:/api/tikro/ai", false},
      {"https://www.tikro.example/api/tikro/ai x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    bool accepted = true;
    try {
      checked_gateway_base(c.url, kGatewayHost);
    } catch (const GatewayFailure& failure) {
      EXPECT_EQ(failure.reason(), "invalid_gateway");
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.url;
  }
  // A trailing slash is stripped from the accepted base.
  EXPECT_EQ(checked_gateway_base("https://www.tikro.example/api/tikro/ai/", kGatewayHost), kGatewayBase);
}

// Only a whole number of seconds, after trimming blanks, is taken: 0 is raised to 1, and anything
// above 600 drops to 600. An absent, empty, negative, fractional, non-numeric or overflowing
// header falls back to the full 600.
TEST(AiGatewayTest, RetryAfterIsClampedBetweenOneSecondAndTenMinutes) {
  struct Case {
    std::optional<std::string> header;
    int seconds;
  };
  const Case cases[] = {
      {"5000", 600}, {"abc", 600}, {"0", 1},         {std::nullopt, 600}, {"30", 30}, {" 7 ", 7},
      {"600", 600},  {"601", 600}, {"-5", 600},      {"1.5", 600},        {"", 600},  {"99999999999999", 600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gateway_retry_after(c.header), c.seconds) << c.header.value_or("<absent>");
  }
}

// Only a 200 whose body is a JSON object is a result, so a 201 fails. A detail is honoured only on
// /messages.php and /complete.php and only when it is known. It then also wins over a 429's wait,
// leaving no retry. A 429 elsewhere becomes auth_rate_limit with its clamped wait. A body over
// kAiGatewayMaxAnswerBytes fails generically even if it holds a detail. A JSON array or string
// gives invalid_gateway_response, and a body that is not JSON fails generically.
TEST(AiGatewayTest, EachAnswerBecomesAResultOrAReason) {
  struct Case {
    std::string name;
    std::string path;
    int status;
    std::string body;
    core::HttpFields headers;
    std::string reason;
    std::optional<int> retry_after;
  };
  // Appending this one-byte-over filler after valid JSON puts the body over the size limit while
  // its prefix still parses.
  const std::string big(kAiGatewayMaxAnswerBytes + 1, ' ');
  const Case cases[] = {
      {"a JSON object", "/auth/status.php", 200, R"({"authorized":true})", {}, "", std::nullopt},
      {"a chat refusal with a known detail", "/messages.php", 400, R"({"detail":"sensitive_input"})", {},
       "sensitive_input", std::nullopt},
      {"the same on the other chat path", "/complete.php", 503, R"({"detail":"provider_model_unavailable"})", {},
       "provider_model_unavailable", std::nullopt},
      {"a known detail outside the chat paths", "/auth/start.php", 400, R"({"detail":"session_expired"})", {},
       "nimbra_ai_unavailable", std::nullopt},
      {"an unknown chat detail", "/messages.php", 400, R"({"detail":"other"})", {}, "nimbra_ai_unavailable",
       std::nullopt},
      {"a chat detail on 429 wins over the wait", "/messages.php", 429, R"({"detail":"provider_rate_limit"})",
       {{"retry-after", "30"}}, "provider_rate_limit", std::nullopt},
      {"429 with its wait", "/auth/start.php", 429, "{}", {{"retry-after", "42"}}, "auth_rate_limit", 42},
      {"429 without a wait", "/auth/start.php", 429, "{}", {}, "auth_rate_limit", 600},
      {"another status", "/auth/start.php", 500, "{}", {}, "nimbra_ai_unavailable", std::nullopt},
      {"a 201 is no success", "/auth/start.php", 201, "{}", {}, "nimbra_ai_unavailable", std::nullopt},
      {"an answer over the limit", "/auth/start.php", 200, "{\"a\":1}" + big, {}, "nimbra_ai_unavailable",
       std::nullopt},
      {"a chat refusal over the limit", "/messages.php", 400, R"({"detail":"sensitive_input"})" + big, {},
       "nimbra_ai_unavailable", std::nullopt},
      {"an array", "/auth/start.php", 200, "[1,2]", {}, "invalid_gateway_response", std::nullopt},
      {"a string", "/auth/start.php", 200, "\"ok\"", {}, "invalid_gateway_response", std::nullopt},
      {"not JSON", "/auth/start.php", 200, "<html>", {}, "nimbra_ai_unavailable", std::nullopt},
  };
  for (const auto& c : cases) {
    auto http = std::make_shared<ScriptedHttpClient>();
    http->push(c.status, c.body, c.headers);
    const auto outcome = call_with(http, c.path);
    EXPECT_EQ(outcome.reason, c.reason) << c.name;
    EXPECT_EQ(outcome.retry_after, c.retry_after) << c.name;
  }
  auto http = std::make_shared<ScriptedHttpClient>();
  // A transport timeout becomes the same generic reason as an unexpected status.
  http->push_failure(core::HttpFailure::timed_out);
  EXPECT_EQ(call_with(http, "/auth/status.php").reason, "nimbra_ai_unavailable");
}

// Uses the real curl client against a local TLS peer whose certificate comes from a test authority
// trusted through ca_file.
TEST(AiGatewayTest, OperationsPostTheirMembersWithTheTokenAndNoRedirects) {
  testing::TempDir dir;
  testing::TestCertificateAuthority authority(dir.path());
  const auto cert = authority.issue("gateway");
  testing::FakePeer peer(testing::FakePeer::Tls{cert.cert_file, cert.key_file});
  peer.answer("/api/tikro/ai/auth/start.php", testing::PeerAnswer(200, R"({"challenge":"c"})"));
  peer.answer("/api/tikro/ai/auth/status.php", testing::PeerAnswer(200, R"({"authorized":true})"));
  peer.answer("/api/tikro/ai/auth/logout.php",
              testing::PeerAnswer(302, "{}", "application/json", {{"Location", "/api/tikro/ai/auth/status.php"}}));
  auto http = std::make_shared<core::CurlHttpClient>(core::CurlHttpClientOptions{authority.ca_file()});
  // The peer's address is passed as the allowed host so that its base URL passes the host check.
  const AiGateway gateway(peer.base_url() + "/api/tikro/ai", "127.0.0.1", http);

  EXPECT_EQ(gateway.begin("SUR", 7, "dueno@example.com")["challenge"], "c");
  const auto start = peer.requests_to("/api/tikro/ai/auth/start.php").at(0);
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(json::parse(start.body), (json{{"store_code", "SUR"}, {"tikro_user_id", 7}, {"email", "dueno@example.com"}}));
  EXPECT_EQ(start.header("accept"), "application/json");
  // The login start is sent without a bearer token; only later calls carry one.
  EXPECT_FALSE(start.header("authorization"));

  EXPECT_EQ(gateway.status("session-token")["authorized"], true);
  const auto status = peer.requests_to("/api/tikro/ai/auth/status.php").at(0);
  EXPECT_EQ(status.header("authorization"), "Bearer session-token");
  // An operation with no members still posts an empty JSON object.
  EXPECT_EQ(json::parse(status.body), json::object());

  try {
    gateway.revoke("session-token");
    ADD_FAILURE() << "a redirect was followed";
  } catch (const GatewayFailure& failure) {
    EXPECT_EQ(failure.reason(), "nimbra_ai_unavailable");
  }
  // The status endpoint was hit only by the earlier explicit call, which proves the 302 to it was
  // not followed.
  EXPECT_EQ(peer.requests_to("/api/tikro/ai/auth/status.php").size(), 1u);
}

}  // namespace
}  // namespace tikro::services
