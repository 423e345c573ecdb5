// The one-shot loopback listener of the Google sign-in, driven as a browser
// would drive it: the consent URL it opens, the callbacks it takes and
// refuses, and what reaches the completion and failure callbacks.
#include "backend/services/desktop_oauth.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

#include "backend/core/url.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/google_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::GoogleStandIn;

// A 48-character nonce that the claims of each good token must carry. The configuration test shows
// 32 characters is the shortest accepted.
const std::string kFlowNonce(48, 'q');

class DesktopOAuthTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the directory, then the authority that writes its
  // files there, then google_ built on that authority. This order must be kept.
  testing::TempDir dir_;
  testing::TestCertificateAuthority authority_{dir_.path()};
  GoogleStandIn google_{authority_};

  // The callbacks may run off the test thread, so every list they fill is guarded by mutex_.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> completed_;  // the e-mails
  std::vector<std::string> failures_;
  std::vector<std::string> log_;

  DesktopOAuthOptions options(std::chrono::seconds ttl = std::chrono::seconds(60)) {
    DesktopOAuthOptions o;
    o.client_id = testing::kStandInClientId;
    o.client_secret = "stand-in-secret";
    o.nonce = kFlowNonce;
    o.time_to_live = ttl;
    o.endpoints = google_.endpoints();
    // HTTPS to google_ is verified against the test authority's CA file.
    o.http = std::make_shared<core::CurlHttpClient>(core::CurlHttpClientOptions{authority_.ca_file()});
    // Records the consent URL and reports the browser as opened. The failing-browser case replaces
    // this with a lambda that returns false.
    o.open_browser = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      return true;
    };
    o.on_complete = [this](const std::string&, const GoogleIdentity& identity) {
      std::lock_guard lock(mutex_);
      completed_.push_back(identity.email);
    };
    o.on_failure = [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      failures_.push_back(reason);
    };
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
    return o;
  }

  // A GET to the listener as the browser sends it; status and body.
  std::pair<int, std::string> browse(int port, const std::string& target, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    auto result = client.Get(target.c_str(), headers);
    // A failed connection reports status 0, which is how the tests detect that the listener is
    // gone.
    if (!result) return {0, ""};
    return {result->status, result->body};
  }

  std::string consent_state() {
    std::lock_guard lock(mutex_);
    // Reads state from the first URL opened. at() throws if start() has not opened one yet.
    return testing::url_parameters(opened_.at(0)).at("state");
  }
};

TEST_F(DesktopOAuthTest, TheConsentUrlCarriesEveryParameterAndAnS256Challenge) {
  DesktopOAuth flow(options());
  flow.start();
  const auto url = opened_.at(0);
  EXPECT_TRUE(url.starts_with(google_.endpoints().authorization + "?"));
  const auto query = testing::url_parameters(url);
  EXPECT_EQ(query.at("client_id"), testing::kStandInClientId);
  EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:" + std::to_string(flow.port()) + "/oauth2/callback");
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("scope"), "openid email");
  EXPECT_EQ(query.at("nonce"), kFlowNonce);
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_EQ(query.at("prompt"), "select_account");
  EXPECT_EQ(query.at("access_type"), "online");
  EXPECT_EQ(query.at("state").size(), 43u);  // 32 bytes, unpadded URL-safe Base64
  EXPECT_EQ(query.at("code_challenge").size(), 43u);
  // Exactly ten parameters means there are none beyond those checked.
  EXPECT_EQ(query.size(), 10u);
  // Cancel stops the listener, since no callback arrives in this test.
  flow.cancel();
}

TEST_F(DesktopOAuthTest, AWrongStateLeavesTheFlowOpenAndTheRightOneCompletesIt) {
  DesktopOAuth flow(options());
  flow.start();
  // The token google_ hands out is signed with the flow's nonce, so the right callback can
  // complete.
  google_.issue(google_.sign(GoogleStandIn::good_claims(kFlowNonce)));
  const std::string state = consent_state();

  // A state of 43 'A's has the right length but not the flow's value.
  const auto wrong = browse(flow.port(), "/oauth2/callback?code=abc&state=" + std::string(43, 'A'));
  EXPECT_EQ(wrong.first, 400);
  EXPECT_NE(wrong.second.find("No se pudo completar el acceso. Vuelve a TIKRO."), std::string::npos);
  // Even the right state, when given twice, is refused, and neither refused request reached the
  // token endpoint.
  const auto doubled = browse(flow.port(), "/oauth2/callback?code=abc&state=" + state + "&state=" + state);
  EXPECT_EQ(doubled.first, 400);
  EXPECT_TRUE(google_.requests_to(GoogleStandIn::kTokenPath).empty());

  // The real callback arrives only after the refused ones, which shows they did not use up the
  // flow.
  const auto right = browse(flow.port(), "/oauth2/callback?code=abc&state=" + state);
  EXPECT_EQ(right.first, 200);
  EXPECT_NE(right.second.find("Google verificado. Vuelve a TIKRO para continuar la autorizacion."), std::string::npos);
  EXPECT_EQ(completed_, std::vector<std::string>{"dueno@example.com"});
  EXPECT_TRUE(failures_.empty());

  const auto exchange = google_.requests_to(GoogleStandIn::kTokenPath).at(0);
  std::map<std::string, std::string> form(exchange.form.begin(), exchange.form.end());
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("code"), "abc");
  EXPECT_EQ(form.at("client_id"), testing::kStandInClientId);
  EXPECT_EQ(form.at("client_secret"), "stand-in-secret");
  EXPECT_EQ(form.at("redirect_uri"), "http://127.0.0.1:" + std::to_string(flow.port()) + "/oauth2/callback");
  // The verifier sent in the exchange must hash to the challenge in the consent URL. Its 64
  // characters are 48 bytes in Base64.
  EXPECT_EQ(pkce_challenge(form.at("code_verifier")), testing::url_parameters(opened_.at(0)).at("code_challenge"));
  EXPECT_EQ(form.at("code_verifier").size(), 64u);  // 48 bytes
}

TEST_F(DesktopOAuthTest, ASecondCallbackIsRefusedAndChangesNothing) {
  // Runs once with a token that verifies and once with a token carrying another nonce, which fails
  // after the exchange.
  for (bool first_succeeds : {true, false}) {
    completed_.clear();
    failures_.clear();
    opened_.clear();
    google_.issue(google_.sign(GoogleStandIn::good_claims(first_succeeds ? kFlowNonce : std::string(48, 'x'))));
    DesktopOAuth flow(options());
    flow.start();
    const std::string state = consent_state();
    const auto first = browse(flow.port(), "/oauth2/callback?code=abc&state=" + state);
    EXPECT_EQ(first.first, first_succeeds ? 200 : 400);
    const auto exchanges = google_.requests_to(GoogleStandIn::kTokenPath).size();
    const auto second = browse(flow.port(), "/oauth2/callback?code=abc&state=" + state);
    EXPECT_NE(second.first, 200) << "a second callback was served";
    // The token endpoint count must not move, because the second callback never triggers a new
    // exchange.
    EXPECT_EQ(google_.requests_to(GoogleStandIn::kTokenPath).size(), exchanges);
    EXPECT_EQ(completed_.size(), first_succeeds ? 1u : 0u);
    // A failed first callback reports oauth_failed once, and the second callback adds nothing.
    EXPECT_EQ(failures_, first_succeeds ? std::vector<std::string>{} : std::vector<std::string>{"oauth_failed"});
    // Either way, the listener shuts itself down after its one callback.
    EXPECT_TRUE(testing::eventually([&] { return flow.stopped(); }));
  }
}

TEST_F(DesktopOAuthTest, RequestsThatAreNotTheCallbackAreRefusedWithoutConsumingTheFlow) {
  DesktopOAuth flow(options());
  flow.start();
  const std::string state = consent_state();
  const std::string port = std::to_string(flow.port());
  std::string many = "/oauth2/callback?state=" + state;
  // Twelve extra fields plus state make thirteen, one over the limit.
  for (int i = 0; i < 12; ++i) many += "&x" + std::to_string(i) + "=1";
  struct Case {
    std::string name;
    std::string target;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"another path", "/favicon.ico", {}, 404},
      {"another Host", "/oauth2/callback?code=abc&state=" + state, {{"Host", "localhost:" + port}}, 400},
      {"a target over 8,192 characters", "/oauth2/callback?code=abc&state=" + state + "&pad=" + std::string(8200, 'p'),
       {}, 400},
      {"more than 12 fields", many, {}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(browse(flow.port(), c.target, c.headers).first, c.status) << c.name;
  // None of the refusals reached the token exchange, and a proper callback afterwards still gets
  // 200, so the flow stayed usable.
  EXPECT_TRUE(google_.requests_to(GoogleStandIn::kTokenPath).empty());

  google_.issue(google_.sign(GoogleStandIn::good_claims(kFlowNonce)));
  EXPECT_EQ(browse(flow.port(), "/oauth2/callback?code=abc&state=" + state).first, 200);
}

TEST_F(DesktopOAuthTest, EachFailureReachesTheFailureCallbackWithItsReason) {
  struct Case {
    std::string name;
    std::string query;  // after the state
    std::function<void()> prepare;
    std::string reason;
  };
  const Case cases[] = {
      {"Google's error", "&error=access_denied", [] {}, "google_cancelled"},
      {"no code", "", [] {}, "google_cancelled"},
      {"two codes", "&code=a&code=b", [] {}, "google_cancelled"},
      {"certificates unavailable", "&code=a",
       [this] {
         // The token exchange succeeds, but fetching the signing certificates gets a 503.
         google_.issue(google_.sign(GoogleStandIn::good_claims(kFlowNonce)));
         google_.answer(GoogleStandIn::kCertsPath, testing::PeerAnswer(503, "{}"));
       },
       "google_certificates_unavailable"},
      {"no id_token", "&code=a", [this] { google_.answer(GoogleStandIn::kTokenPath, testing::PeerAnswer(200, "{}")); },
       "oauth_failed"},
      {"token endpoint error", "&code=a",
       [this] { google_.answer(GoogleStandIn::kTokenPath, testing::PeerAnswer(400, R"({"error":"invalid_grant"})")); },
       "oauth_failed"},
  };
  for (const auto& c : cases) {
    failures_.clear();
    opened_.clear();
    // prepare runs before the flow is built, so google_ is already configured when the callback
    // triggers the exchange.
    c.prepare();
    DesktopOAuth flow(options());
    flow.start();
    // Every failure answers the browser with 400 and reports exactly one reason.
    EXPECT_EQ(browse(flow.port(), "/oauth2/callback?state=" + consent_state() + c.query).first, 400) << c.name;
    EXPECT_EQ(failures_, std::vector<std::string>{c.reason}) << c.name;
    EXPECT_TRUE(completed_.empty());
  }
  std::lock_guard lock(mutex_);
  // Each log line from the failures begins with the same fixed prefix naming the stage.
  for (const auto& line : log_) EXPECT_TRUE(line.starts_with("TIKRO AI callback failed: stage=")) << line;
}

TEST_F(DesktopOAuthTest, TheDeadlineEndsTheFlowAsExpired) {
  // A one-second lifetime lets the deadline pass during the test, and eventually polls until
  // oauth_expired arrives.
  DesktopOAuth flow(options(std::chrono::seconds(1)));
  flow.start();
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex_);
    return failures_ == std::vector<std::string>{"oauth_expired"};
  }));
  EXPECT_TRUE(flow.stopped());
}

TEST_F(DesktopOAuthTest, ACancelledFlowReportsNothingAndABrowserThatCannotOpenFailsTheStart) {
  {
    DesktopOAuth flow(options());
    flow.start();
    // The flow is cancelled right after start, so the callback below must not reach the token
    // endpoint.
    flow.cancel();
    const std::string target = "/oauth2/callback?code=a&state=" + consent_state();
    // Refused while the listener winds down, then no longer listening.
    EXPECT_TRUE(testing::eventually([&] { return browse(flow.port(), target).first == 0; }));
    EXPECT_TRUE(google_.requests_to(GoogleStandIn::kTokenPath).empty());
  }
  auto o = options();
  // A browser that cannot open makes start() throw browser_unavailable.
  o.open_browser = [](const std::string&) { return false; };
  DesktopOAuth flow(std::move(o));
  try {
    flow.start();
    ADD_FAILURE() << "started";
  } catch (const OAuthFailure& failure) {
    EXPECT_EQ(failure.reason(), "browser_unavailable");
  }
  EXPECT_TRUE(flow.stopped());
  // The pause gives any late failure report time to arrive. A failed start must not also call
  // on_failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(failures_.empty());
}

// Each case breaks one rule: a client id of another form, a 31-character nonce, or a zero
// lifetime. The constructor must throw oauth_configuration_invalid for each.
TEST(DesktopOAuthConfigTest, RefusesAnUnsoundConfiguration) {
  struct Case {
    std::string client_id;
    std::string nonce;
    int ttl;
  };
  const Case cases[] = {
      {"x.example.com", std::string(32, 'n'), 60},
      {testing::kStandInClientId, std::string(31, 'n'), 60},
      {testing::kStandInClientId, std::string(32, 'n'), 0},
  };
  for (const auto& c : cases) {
    DesktopOAuthOptions o;
    o.client_id = c.client_id;
    o.nonce = c.nonce;
    o.time_to_live = std::chrono::seconds(c.ttl);
    try {
      DesktopOAuth flow(std::move(o));
      ADD_FAILURE() << c.client_id << " " << c.nonce.size() << " " << c.ttl;
    } catch (const OAuthFailure& failure) {
      EXPECT_EQ(failure.reason(), "oauth_configuration_invalid");
    }
  }
}

}  // namespace
}  // namespace tikro::services
