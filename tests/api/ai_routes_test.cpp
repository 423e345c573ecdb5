// The assistant over HTTP against stand-ins on loopback: Google (token and
// certificates endpoints over TLS, ID tokens signed by a test RSA key), the
// maker's gateway (TLS, scripted per test) and a browser that follows the
// consent page's redirect to the one-shot listener. Runs on both engines.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/url.hpp"
#include "backend/security/tokens.hpp"
#include "backend/services/assistant.hpp"
#include "backend/services/system_settings_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/google_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using testing::GoogleStandIn;
using testing::PeerAnswer;

// Route prefix on the gateway peer: config.gateway_url ends with it, and gateway() prepends it so
// scripted answers match the paths the assistant calls.
constexpr const char* kGatewayPath = "/api/tikro/ai";
// kChallenge and kNonce have lengths the assistant accepts; a five-character challenge is refused
// in AGatewayRateLimitAtTheStartGivesItsClampedWait.
const std::string kChallenge(40, 'c');
const std::string kNonce(44, 'n');
// The first test searches ai-auth.log for this token and expects not to find it.
const std::string kSessionToken = "nimbra-session-token-" + std::string(20, 't');

// Unix seconds, used to build expires_at values relative to now.
std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(core::utc_now().time_since_epoch()).count();
}


// Each test gets a fresh temp folder, certificate authority, Google endpoints, TLS gateway peer
// and an ApiStore with only the AI routes. It also gets an owner (store_admin) and a cashier
// (operator) in that store.
class AiRoutesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Members are built in declaration order: authority_ needs dir_ and google_ needs authority_, so
  // these three must keep this order.
  testing::TestCertificateAuthority authority_{dir_.path()};
  GoogleStandIn google_{authority_};
  // Created in SetUp because the peer needs a certificate issued by authority_.
  std::unique_ptr<testing::FakePeer> gateway_;
  std::unique_ptr<testing::ApiStore> store_;
  std::int64_t owner_ = 0;
  std::int64_t cashier_ = 0;
  std::string owner_bearer_;
  std::string cashier_bearer_;
  std::string store_code_;

  // opened_ is appended by the open_browser callback and read by last_opened, both under mutex_.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  // Counts read_context calls so a test can show the store was never read.
  std::atomic<int> context_reads_{0};
  std::shared_ptr<services::Assistant> assistant_;

  void SetUp() override {
    const auto cert = authority_.issue("gateway");
    gateway_ = std::make_unique<testing::FakePeer>(testing::FakePeer::Tls{cert.cert_file, cert.key_file});
    store_ = std::make_unique<testing::ApiStore>([](Router& router) { register_ai_routes(router); });
    auto owner = security::testing::sample_user("duena", {"store_admin"});
    owner.store_id = store_->store_id();
    owner.email = "  Duena@Example.com ";
    owner.full_name = "Duena De La Tienda";
    owner_ = store_->db().insert_signed(owner);
    auto cashier = security::testing::sample_user("caja", {"operator"});
    cashier.store_id = store_->store_id();
    cashier.email = "caja@example.com";
    cashier_ = store_->db().insert_signed(cashier);
    owner_bearer_ = bearer(owner_);
    cashier_bearer_ = bearer(cashier_);
    // The store's code, which authorized() returns so exchange answers match the signed-in store.
    store_code_ = *store_->db().session()->scalar_text("SELECT code FROM stores WHERE id = ?", {store_->store_id()});
    install_assistant(testing::kStandInClientId);
    // Every test starts with start, exchange, logout and status answering as for a sound owner
    // sign-in.
    script_healthy_gateway();
  }

  // Clears the process-wide assistant so the next test's routes cannot reach this one.
  void TearDown() override { services::set_process_assistant_for_tests(nullptr); }

  // A login token of its own (a distinct key) for the user.
  std::string bearer(std::int64_t user, json extra = json::object()) {
    // The serial makes every call's token distinct, even for the same user, so each call is a
    // separate login with its own assistant state.
    static std::atomic<int> serial{0};
    extra["test_serial"] = ++serial;
    return "Bearer " + security::create_access_token(std::to_string(user), {}, extra);
  }

  void install_assistant(const std::string& client_id) {
    services::AssistantConfig config;
    config.enabled = true;
    config.gateway_url = gateway_->base_url() + kGatewayPath;
    config.gateway_host = "127.0.0.1";
    config.google_client_id = client_id;
    config.google_client_secret = "stand-in-secret";
    config.desktop_client_file = dir_ / "no-desktop-client.json";
    config.google = google_.endpoints();
    config.http = std::make_shared<core::CurlHttpClient>(core::CurlHttpClientOptions{authority_.ca_file()});
    // Records the URL instead of opening a browser; follow_browser later acts as the browser from
    // it.
    config.open_browser = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      return true;
    };
    config.log_file = dir_ / "logs" / "ai-auth.log";
    // Wraps the real read_store_context and only counts the call.
    config.read_context = [this](db::Session& session, std::int64_t store, const services::AssistantIntent& intent,
                                 std::string_view role, core::UtcTime now) {
      ++context_reads_;
      return services::read_store_context(session, store, intent, role, now);
    };
    assistant_ = std::make_shared<services::Assistant>(std::move(config));
    services::set_process_assistant_for_tests(assistant_);
  }

  std::string gateway(const std::string& path) const { return std::string(kGatewayPath) + path; }

  // The answer of an exchange that authorizes the user.
  json authorized(std::int64_t user, const std::string& role, std::int64_t expires_in = 1800) {
    // Default lifetime 1800 s. Every field here is one the assistant checks against the sign-in,
    // as OnlyAnAuthorizationThatMatchesTheSignInWithinTheHourCreatesASession shows by changing
    // them one at a time.
    return {{"state", "authorized"},     {"access_token", kSessionToken}, {"expires_at", seconds_now() + expires_in},
            {"store_code", store_code_}, {"tikro_user_id", user},         {"role", role},
            {"google_sub", "google-sub-1"}};
  }

  void script_healthy_gateway() {
    gateway_->answer(gateway("/auth/start.php"), PeerAnswer(200, json{{"challenge", kChallenge}, {"nonce", kNonce}}.dump()));
    gateway_->answer(gateway("/auth/exchange.php"), PeerAnswer(200, authorized(owner_, "store_admin").dump()));
    gateway_->answer(gateway("/auth/logout.php"), PeerAnswer(200, R"({"ok":true})"));
    status_role("store_admin");
  }

  // The status answer also supplies the quota that /api/ai/usage reports.
  void status_role(const std::string& role, json quota = {{"period", "2026-03"}, {"tokens_used", 120}, {"used", 3}, {"limit", 50}}) {
    gateway_->answer(gateway("/auth/status.php"),
                     PeerAnswer(200, json{{"authorized", true}, {"role", role}, {"quota", quota}}.dump()));
  }

  // Returns a null json when there is no answer and a discarded value when the body is not JSON,
  // so comparisons fail instead of throwing.
  json body_of(const httplib::Result& result) {
    EXPECT_TRUE(result) << "no answer";
    if (!result) return nullptr;
    return json::parse(result->body, nullptr, false);
  }

  std::string last_opened() {
    std::lock_guard lock(mutex_);
    return opened_.empty() ? "" : opened_.back();
  }

  // The browser: signs in at the stand-in Google and follows the redirect.
  int follow_browser(const std::string& email = "duena@example.com") {
    // Reads nonce, state and redirect_uri from the last opened URL; at() throws if the assistant
    // left one out.
    const auto query = testing::url_parameters(last_opened());
    // Prepares google_ with a signed ID token carrying this nonce and e-mail.
    google_.issue(google_.sign(GoogleStandIn::good_claims(query.at("nonce"), email)));
    const std::string redirect = query.at("redirect_uri");
    const auto port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    httplib::Client browser("127.0.0.1", port);
    // The long read timeout lets the callback page wait while an exchange answer is held, as in
    // ClosingDuringTheExchangeRevokesTheTokenThatArrivesLate.
    browser.set_read_timeout(60, 0);
    auto result = browser.Get(("/oauth2/callback?code=google-code&state=" + query.at("state")).c_str());
    // 0 means no answer at all.
    return result ? result->status : 0;
  }

  // Its ASSERTs end only this helper; the calling test carries on after a failed sign-in.
  void sign_in(const std::string& who) {
    auto start = store_->post("/api/ai/google/start", who, R"({"consent":true})");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 200) << start->body;
    ASSERT_EQ(follow_browser(), 200);
  }

  // Messages of the gateway: a tool request for `tool`, then an answer.
  void script_chat(const json& tool, const std::string& answer = "Vendiste bien hoy.") {
    // With a null tool the message is answered directly with Hola. Otherwise the tool request goes
    // back with the request_id the assistant sent, which the later complete.php call then carries.
    gateway_->answer_with(gateway("/messages.php"), [tool](const testing::RecordedRequest& request) {
      if (tool.is_null()) return PeerAnswer(200, json{{"state", "answered"}, {"answer", "Hola."}, {"quota", {{"used", 1}}}}.dump());
      json answer = tool;
      answer["state"] = "tool_required";
      answer["request_id"] = json::parse(request.body)["request_id"];
      return PeerAnswer(200, answer.dump());
    });
    gateway_->answer(gateway("/complete.php"), PeerAnswer(200, json{{"answer", answer}, {"quota", {{"used", 4}}}}.dump()));
  }
};

// Full path: status asks for sign-in, start calls the gateway, and the browser completes the
// redirect. The assistant then exchanges the challenge and chats using figures read from the
// store.
TEST_F(AiRoutesTest, AUserSignsInThroughTheBrowserAndGetsTheStoresRealFigures) {
  EXPECT_EQ(body_of(store_->get("/api/ai/status", owner_bearer_)),
            (json{{"state", "sign_in"}, {"message", "Continua con tu cuenta Google autorizada."}}));

  auto start = store_->post("/api/ai/google/start", owner_bearer_, R"({"consent":true})");
  ASSERT_EQ(start->status, 200) << start->body;
  const json started = body_of(start);
  EXPECT_EQ(started["started"], true);
  // Five minutes, with a few seconds allowed for the time the request took.
  EXPECT_GE(started["expires_in"].get<int>(), 295);
  EXPECT_LE(started["expires_in"].get<int>(), 300);
  const auto begin = gateway_->requests_to(gateway("/auth/start.php")).at(0);
  // The owner's e-mail arrives trimmed and lowercased.
  EXPECT_EQ(json::parse(begin.body),
            (json{{"store_code", store_code_}, {"tikro_user_id", owner_}, {"email", "duena@example.com"}}));
  EXPECT_EQ(testing::url_parameters(last_opened()).at("nonce"), kNonce);

  ASSERT_EQ(follow_browser(), 200);
  const auto exchange = gateway_->requests_to(gateway("/auth/exchange.php")).at(0);
  EXPECT_EQ(json::parse(exchange.body)["challenge"], kChallenge);
  // Exactly one token request to Google per sign-in.
  EXPECT_EQ(google_.requests_to(GoogleStandIn::kTokenPath).size(), 1u);

  const json status = body_of(store_->get("/api/ai/status", owner_bearer_));
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["email"], "duena@example.com");
  EXPECT_EQ(status["role"], "store_admin");
  EXPECT_EQ(status["messages"], json::array());
  EXPECT_EQ(status["quota"]["limit"], 50);
  EXPECT_EQ(gateway_->requests_to(gateway("/auth/status.php")).back().header("authorization"), "Bearer " + kSessionToken);
  // The gateway quota's used and limit become queries_used and queries_limit.
  EXPECT_EQ(body_of(store_->get("/api/ai/usage", owner_bearer_)),
            (json{{"state", "connected"}, {"scope", "store"}, {"period", "2026-03"}, {"tokens_used", 120},
                  {"queries_used", 3}, {"queries_limit", 50}}));

  // Another login of the same user has its own, separate assistant state.
  EXPECT_EQ(body_of(store_->get("/api/ai/status", bearer(owner_)))["state"], "sign_in");

  {
    // One product with stock and a price of 4000, and one sale of 12500.50, for the two tool
    // requests below.
    auto session = store_->db().session();
    const auto product = testing::insert_product(*session, "ARROZ", "KG", false, std::string("7701234"));
    testing::insert_stock(*session, product, store_->store_id(), "40");
    session->execute(R"sql(INSERT INTO product_prices (product_id, store_id, currency, price, is_active, created_at, updated_at)
                           VALUES (?, ?, 'COP', 4000, TRUE, ?, ?))sql",
                     {product, store_->store_id(), core::utc_now(), core::utc_now()});
    session->execute(R"sql(INSERT INTO sales (local_uuid, store_id, user_id, subtotal, total, created_at, updated_at)
                           VALUES ('s1', ?, ?, 12500.50, 12500.50, ?, ?))sql",
                     {store_->store_id(), owner_, core::utc_now(), core::utc_now()});
    session->commit();
  }
  script_chat({{"topic", "sales"}, {"period", "today"}});
  // The surrounding spaces are trimmed before the message reaches the gateway, as the checks below
  // show.
  auto asked = store_->post("/api/ai/messages", owner_bearer_, R"({"message":"  ¿Cuanto vendi hoy?  "})");
  ASSERT_EQ(asked->status, 200) << asked->body;
  EXPECT_EQ(body_of(asked), (json{{"answer", "Vendiste bien hoy."}, {"quota", {{"used", 4}}}}));
  const json message = json::parse(gateway_->requests_to(gateway("/messages.php")).at(0).body);
  EXPECT_EQ(message["message"], "¿Cuanto vendi hoy?");
  EXPECT_EQ(message["request_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(message["speaker"], (json{{"name", "Duena De La Tienda"}, {"username", "duena"}, {"role", "store_admin"},
                                      {"store_name", *store_->db().session()->scalar_text("SELECT name FROM stores WHERE id = ?", {store_->store_id()})}}));
  const auto complete = gateway_->requests_to(gateway("/complete.php")).at(0);
  EXPECT_EQ(complete.header("authorization"), "Bearer " + kSessionToken);
  const json completed = json::parse(complete.body);
  EXPECT_EQ(completed["request_id"], message["request_id"]);
  // Figures go to the gateway as decimal strings.
  EXPECT_EQ(completed["data"], (json{{"total", "12500.50"}, {"tickets", "1"}}));

  script_chat({{"topic", "product"}, {"period", "today"}, {"query", "7701234"}, {"quantity", "2.5"}, {"unit", "KG"}});
  ASSERT_EQ(store_->post("/api/ai/messages", owner_bearer_, R"({"message":"precio de 2.5 kg de arroz"})")->status, 200);
  const json lookup = json::parse(gateway_->requests_to(gateway("/complete.php")).back().body)["data"];
  // 2.5 KG at 4000 gives a requested_total of 10000.00.
  EXPECT_EQ(lookup["products"][0]["requested_total"], "10000.00");
  EXPECT_EQ(lookup["products"][0]["price"], "4000.00");

  const json after = body_of(store_->get("/api/ai/status", owner_bearer_));
  // Two exchanges give four turns, user and assistant alternating.
  ASSERT_EQ(after["messages"].size(), 4u);
  EXPECT_EQ(after["messages"][1], (json{{"role", "assistant"}, {"content", "Vendiste bien hoy."}}));

  const json closed = body_of(store_->del("/api/ai/session", owner_bearer_));
  EXPECT_EQ(closed, (json{{"closed", true}, {"central_revocation_confirmed", true}}));
  EXPECT_EQ(gateway_->requests_to(gateway("/auth/logout.php")).back().header("authorization"), "Bearer " + kSessionToken);
  EXPECT_EQ(body_of(store_->get("/api/ai/status", owner_bearer_))["state"], "sign_in");

  // The log tells what happened without a token, code or e-mail.
  std::ifstream log(dir_ / "logs" / "ai-auth.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("TIKRO AI: central challenge ready; Google browser requested"), std::string::npos);
  for (const std::string& secret : {kSessionToken, std::string("google-code"), std::string("duena@example.com"),
                                   kChallenge, kNonce, std::string("stand-in-secret")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// An empty client id leaves the assistant unconfigured: status says so, and both start and
// messages answer 503 without any gateway request.
TEST_F(AiRoutesTest, WithoutADesktopClientTheAssistantIsNotConfigured) {
  install_assistant("");
  EXPECT_EQ(body_of(store_->get("/api/ai/status", owner_bearer_)),
            (json{{"state", "pending_configuration"},
                  {"message", "Google y la autorizacion central de Nimbral aun no estan habilitados."}}));
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/ai/google/start", R"({"consent":true})"}, {"/api/ai/messages", R"({"message":"hola"})"}}) {
    auto result = store_->post(path, owner_bearer_, body);
    EXPECT_EQ(result->status, 503) << path;
    EXPECT_EQ(body_of(result)["detail"], std::string(services::kAiNotAuthorized));
  }
  EXPECT_TRUE(gateway_->requests().empty());
}

TEST_F(AiRoutesTest, StartRefusesWhatItMustBeforeAnyCallOut) {
  // A user of the same store with no e-mail.
  auto plain = security::testing::sample_user("sincorreo", {"store_admin"});
  plain.store_id = store_->store_id();
  const auto without_email = store_->db().insert_signed(plain);
  struct Case {
    std::string name;
    std::string authorization;
    std::string body;
    int status;
    std::string detail;
  };
  // Each case must be refused before the gateway is called: consent false or missing gives 400, an
  // unknown member 422, no e-mail 409, a login marked mobile 401. An empty detail means only the
  // status is checked.
  const Case cases[] = {
      {"no consent", owner_bearer_, R"({"consent":false})", 400, std::string(services::kAiConsentRequired)},
      {"consent left out", owner_bearer_, R"({})", 400, std::string(services::kAiConsentRequired)},
      {"an unknown member", owner_bearer_, R"({"consent":true,"x":1})", 422, ""},
      {"a user without e-mail", bearer(without_email), R"({"consent":true})", 409, std::string(services::kAiEmailRequired)},
      {"a phone's login", bearer(owner_, {{"session_source", "mobile"}}), R"({"consent":true})", 401, ""},
  };
  for (const auto& c : cases) {
    auto result = store_->post("/api/ai/google/start", c.authorization, c.body);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << " " << result->body;
    if (!c.detail.empty()) {
      EXPECT_EQ(body_of(result)["detail"], c.detail) << c.name;
    }
  }
  EXPECT_TRUE(gateway_->requests().empty());

  // A second start right after a successful one gets 429 with a 10-second Retry-After and makes no
  // second start call.
  ASSERT_EQ(store_->post("/api/ai/google/start", owner_bearer_, R"({"consent":true})")->status, 200);
  auto again = store_->post("/api/ai/google/start", owner_bearer_, R"({"consent":true})");
  EXPECT_EQ(again->status, 429);
  EXPECT_EQ(body_of(again)["detail"], std::string(services::kAiStartTooSoon));
  EXPECT_EQ(again->get_header_value("Retry-After"), "10");
  EXPECT_EQ(gateway_->requests_to(gateway("/auth/start.php")).size(), 1u);
}

TEST_F(AiRoutesTest, AGatewayRateLimitAtTheStartGivesItsClampedWait) {
  struct Case {
    std::string retry_after;
    std::string seconds;
  };
  // Gateway Retry-After against the one passed on: 5000 becomes 600, text becomes 600, 0 becomes
  // 1, 45 stays, so waits are kept between 1 and 600.
  const Case cases[] = {{"5000", "600"}, {"abc", "600"}, {"0", "1"}, {"45", "45"}};
  for (const auto& c : cases) {
    gateway_->answer(gateway("/auth/start.php"), PeerAnswer(429, "{}", "application/json", {{"Retry-After", c.retry_after}}));
    auto result = store_->post("/api/ai/google/start", owner_bearer_, R"({"consent":true})");
    EXPECT_EQ(result->status, 429) << c.retry_after;
    EXPECT_EQ(body_of(result)["detail"], std::string(services::kAiRateLimited));
    EXPECT_EQ(result->get_header_value("Retry-After"), c.seconds) << c.retry_after;
    // A refused start leaves no pending sign-in behind.
    EXPECT_EQ(assistant_->pending_count(), 0u);
  }
  // A start answer whose challenge has five characters counts as no authorization.
  gateway_->answer(gateway("/auth/start.php"), PeerAnswer(200, json{{"challenge", "short"}, {"nonce", kNonce}}.dump()));
  auto invalid = store_->post("/api/ai/google/start", owner_bearer_, R"({"consent":true})");
  EXPECT_EQ(invalid->status, 503);
  EXPECT_EQ(body_of(invalid)["detail"], std::string(services::kAiNotAuthorized));
}

TEST_F(AiRoutesTest, OnlyAnAuthorizationThatMatchesTheSignInWithinTheHourCreatesASession) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool session;
  };
  // The hour bound is inclusive: exactly 3600 s ahead is accepted and 3700 s is refused. A passed
  // or textual expiry, another store, user, role or subject, a short token or a denial are refused
  // as well.
  const Case cases[] = {
      {"a sound answer", [](json&) {}, true},
      {"expires_at exactly an hour ahead", [](json& a) { a["expires_at"] = seconds_now() + 3600; }, true},
      {"expires_at more than an hour ahead", [](json& a) { a["expires_at"] = seconds_now() + 3700; }, false},
      {"expires_at already passed", [](json& a) { a["expires_at"] = seconds_now() - 1; }, false},
      {"expires_at as text", [](json& a) { a["expires_at"] = std::to_string(seconds_now() + 100); }, false},
      {"another store", [](json& a) { a["store_code"] = "OTRA"; }, false},
      {"another user", [this](json& a) { a["tikro_user_id"] = cashier_; }, false},
      {"another role", [](json& a) { a["role"] = "operator"; }, false},
      {"another Google subject", [](json& a) { a["google_sub"] = "google-sub-2"; }, false},
      {"a short token", [](json& a) { a["access_token"] = "short"; }, false},
      {"a denial", [](json& a) { a["state"] = "denied"; }, false},
  };
  for (const auto& c : cases) {
    json answer = authorized(owner_, "store_admin");
    c.change(answer);
    gateway_->answer(gateway("/auth/exchange.php"), PeerAnswer(200, answer.dump()));
    // A new login per case, and the session delete at the end of each, keep the cases apart.
    const std::string who = bearer(owner_);
    auto start = store_->post("/api/ai/google/start", who, R"({"consent":true})");
    ASSERT_EQ(start->status, 200) << c.name;
    const int page = follow_browser();
    // The callback page answers 200 only when a session is created, else 400.
    EXPECT_EQ(page, c.session ? 200 : 400) << c.name;
    const json status = body_of(store_->get("/api/ai/status", who));
    EXPECT_EQ(status["state"], c.session ? "connected" : "sign_in") << c.name;
    if (!c.session) {
      EXPECT_EQ(status["failed"], true) << c.name;
      EXPECT_EQ(status["message"], "No se completo la autorizacion. Comprueba la cuenta Google y los permisos de la tienda.");
    }
    store_->del("/api/ai/session", who);
  }
  // A different Google account than the user's own never reaches the gateway.
  const auto exchanges = gateway_->requests_to(gateway("/auth/exchange.php")).size();
  const std::string who = bearer(owner_);
  ASSERT_EQ(store_->post("/api/ai/google/start", who, R"({"consent":true})")->status, 200);
  EXPECT_EQ(follow_browser("otra@example.com"), 400);
  EXPECT_EQ(gateway_->requests_to(gateway("/auth/exchange.php")).size(), exchanges);
}

TEST_F(AiRoutesTest, ACodeSentToTheStoresContactCompletesAVerification) {
  // The exchange asks for verification with a ticket; verify.php then authorizes.
  gateway_->answer(gateway("/auth/exchange.php"),
                   PeerAnswer(200, json{{"state", "verification_required"}, {"ticket", std::string(40, 'k')}}.dump()));
  gateway_->answer(gateway("/auth/verify.php"), PeerAnswer(200, authorized(owner_, "store_admin").dump()));
  // Verifying before any sign-in is refused with 403.
  EXPECT_EQ(store_->post("/api/ai/google/verify", owner_bearer_, R"({"code":"123456"})")->status, 403);
  sign_in(owner_bearer_);
  EXPECT_EQ(body_of(store_->get("/api/ai/status", owner_bearer_))["state"], "verification_required");
  // A five-digit code fails validation with 422, and the cashier, who has no pending verification,
  // gets 403.
  EXPECT_EQ(store_->post("/api/ai/google/verify", owner_bearer_, R"({"code":"12345"})")->status, 422);
  EXPECT_EQ(store_->post("/api/ai/google/verify", cashier_bearer_, R"({"code":"123456"})")->status, 403);
  auto verified = store_->post("/api/ai/google/verify", owner_bearer_, R"({"code":"123456"})");
  ASSERT_EQ(verified->status, 200) << verified->body;
  EXPECT_EQ(body_of(verified), (json{{"verified", true}}));
  // The exchange's ticket and the code go to verify.php together.
  EXPECT_EQ(json::parse(gateway_->requests_to(gateway("/auth/verify.php")).at(0).body),
            (json{{"ticket", std::string(40, 'k')}, {"code", "123456"}}));
  EXPECT_EQ(body_of(store_->get("/api/ai/status", owner_bearer_))["state"], "connected");
}

TEST_F(AiRoutesTest, ClosingDuringTheExchangeRevokesTheTokenThatArrivesLate) {
  // The exchange answer is held until release_held, so the session can be closed while the
  // exchange is in flight.
  gateway_->answer(gateway("/auth/exchange.php"),
                   PeerAnswer(200, authorized(owner_, "store_admin").dump(), "application/json", {}, /*hold=*/true));
  ASSERT_EQ(store_->post("/api/ai/google/start", owner_bearer_, R"({"consent":true})")->status, 200);
  std::atomic<int> page{-1};
  // The browser runs on its own thread because its callback waits for the held exchange.
  std::thread browser([&] { page = follow_browser(); });
  // Closes only after the exchange request has reached the gateway.
  ASSERT_TRUE(testing::eventually([&] { return !gateway_->requests_to(gateway("/auth/exchange.php")).empty(); }));
  EXPECT_EQ(body_of(store_->del("/api/ai/session", owner_bearer_)),
            (json{{"closed", true}, {"central_revocation_confirmed", true}}));
  EXPECT_TRUE(gateway_->requests_to(gateway("/auth/logout.php")).empty());  // there was no session yet
  gateway_->release_held();
  browser.join();
  // The late authorization opens no session; its token is revoked with one logout call instead.
  EXPECT_EQ(page, 400);
  const auto logout = gateway_->requests_to(gateway("/auth/logout.php"));
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("authorization"), "Bearer " + kSessionToken);
  EXPECT_EQ(assistant_->session_count(), 0u);
  EXPECT_EQ(body_of(store_->get("/api/ai/status", owner_bearer_))["state"], "sign_in");
}

TEST_F(AiRoutesTest, UsageCountersPassOnlyWholeNumbersFromZeroUp) {
  sign_in(owner_bearer_);
  struct Case {
    json value;
    json reported;
  };
  // Only whole numbers from zero up pass: booleans, negatives, text, fractions and null all come
  // out as null.
  const Case cases[] = {{true, nullptr}, {-1, nullptr}, {0, 0}, {17, 17}, {"5", nullptr}, {2.5, nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    status_role("store_admin", {{"period", "2026-03"}, {"tokens_used", c.value}, {"used", c.value}, {"limit", c.value}});
    const json usage = body_of(store_->get("/api/ai/usage", owner_bearer_));
    EXPECT_EQ(usage["tokens_used"], c.reported) << c.value.dump();
    EXPECT_EQ(usage["queries_used"], c.reported) << c.value.dump();
    EXPECT_EQ(usage["queries_limit"], c.reported) << c.value.dump();
  }
  // A gateway that no longer confirms the role ends the session.
  status_role("operator");
  auto refused = store_->get("/api/ai/status", owner_bearer_);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(body_of(refused)["detail"], std::string(services::kAiNotAuthorized));
  EXPECT_EQ(assistant_->session_count(), 0u);
}

TEST_F(AiRoutesTest, AnOperatorAskingAboutSalesIsRefusedBeforeTheStoreIsRead) {
  // The cashier signs in as an operator, and the gateway confirms that role.
  gateway_->answer(gateway("/auth/exchange.php"), PeerAnswer(200, authorized(cashier_, "operator").dump()));
  status_role("operator");
  const auto follow = [&] {
    auto start = store_->post("/api/ai/google/start", cashier_bearer_, R"({"consent":true})");
    ASSERT_EQ(start->status, 200) << start->body;
    ASSERT_EQ(follow_browser("caja@example.com"), 200);
  };
  follow();
  // These topics are store-admin only: each is refused with 403 before read_context runs and
  // before complete.php is called.
  for (const char* topic : {"sales", "finance", "summary", "expenses", "cash"}) {
    script_chat({{"topic", topic}, {"period", "month"}});
    auto refused = store_->post("/api/ai/messages", cashier_bearer_, R"({"message":"cuanto vendimos"})");
    EXPECT_EQ(refused->status, 403) << topic;
    EXPECT_EQ(body_of(refused)["detail"], std::string(services::kAiAdminOnly)) << topic;
  }
  EXPECT_EQ(context_reads_, 0);
  EXPECT_TRUE(gateway_->requests_to(gateway("/complete.php")).empty());

  // Inventory is open to operators, and answering it makes the single counted store read.
  script_chat({{"topic", "inventory"}, {"period", "today"}});
  EXPECT_EQ(store_->post("/api/ai/messages", cashier_bearer_, R"({"message":"que falta"})")->status, 200);
  EXPECT_EQ(context_reads_, 1);
}

TEST_F(AiRoutesTest, AStoreInAnotherCurrencyGetsTheGenericAnswerAndKeepsItsSession) {
  sign_in(owner_bearer_);
  {
    auto session = store_->db().session();
    // With the store's currency set to USD, the sales tool gets the generic unavailable answer,
    // nothing goes to complete.php, and the session stays.
    services::SystemSettingsService(*session).set_store_currency("USD");
  }
  script_chat({{"topic", "sales"}, {"period", "today"}});
  auto refused = store_->post("/api/ai/messages", owner_bearer_, R"({"message":"ventas"})");
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(body_of(refused)["detail"], std::string(services::kAiAnswerUnavailable));
  EXPECT_TRUE(gateway_->requests_to(gateway("/complete.php")).empty());
  EXPECT_EQ(assistant_->session_count(), 1u);
  // A plain answer with no tool still works in the same session.
  script_chat(nullptr);
  EXPECT_EQ(store_->post("/api/ai/messages", owner_bearer_, R"({"message":"hola"})")->status, 200);
}

TEST_F(AiRoutesTest, SevenExchangesKeepTwelveTurnsAndSendTheLastFourCut) {
  sign_in(owner_bearer_);
  script_chat(nullptr);
  // Each message is over 1500 characters, so both the stored-history limit and the cut of sent
  // turns come into play.
  for (int i = 0; i < 7; ++i) {
    const std::string message = "pregunta " + std::to_string(i) + " " + std::string(1500, 'x');
    auto asked = store_->post("/api/ai/messages", owner_bearer_, json{{"message", message}}.dump());
    ASSERT_EQ(asked->status, 200) << asked->body;
  }
  const json history = body_of(store_->get("/api/ai/status", owner_bearer_))["messages"];
  // Twelve turns are kept: after seven exchanges the first is dropped, leaving pregunta 1 through
  // 6, stored uncut.
  ASSERT_EQ(history.size(), 12u);
  EXPECT_TRUE(history[0]["content"].get<std::string>().starts_with("pregunta 1 "));
  EXPECT_EQ(history[0]["content"].get<std::string>().size(), std::string("pregunta 1 ").size() + 1500);
  EXPECT_EQ(history[11], (json{{"role", "assistant"}, {"content", "Hola."}}));

  // The seventh request sends only the last four turns before it (exchanges 4 and 5), with user
  // text cut to 1000 characters.
  const json sent = json::parse(gateway_->requests_to(gateway("/messages.php")).back().body)["history"];
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["role"], "user");
  EXPECT_TRUE(sent[0]["content"].get<std::string>().starts_with("pregunta 4 "));
  EXPECT_EQ(sent[0]["content"].get<std::string>().size(), 1000u);
  EXPECT_EQ(sent[3], (json{{"role", "assistant"}, {"content", "Hola."}}));
  const json first = json::parse(gateway_->requests_to(gateway("/messages.php")).front().body)["history"];
  // The first message was sent with no history.
  EXPECT_EQ(first, json::array());
}

TEST_F(AiRoutesTest, GatewayRefusalsBecomeTheirSpanishAnswers) {
  struct Case {
    int status;
    std::string detail;
    int answer_status;
    std::string_view answer;
    bool session_kept;
  };
  // Gateway detail codes map to Spanish answers, and only the two 401 session codes end the
  // session.
  const Case cases[] = {
      {400, "provider_model_unavailable", 503, services::kAiModelUnavailable, true},
      {429, "provider_rate_limit", 503, services::kAiProviderRateLimit, true},
      {402, "monthly_quota_exhausted", 503, services::kAiQuotaExhausted, true},
      {400, "sensitive_input", 503, services::kAiSensitiveInput, true},
      {502, "provider_unavailable", 503, services::kAiAnswerUnavailable, true},
      {500, "anything", 503, services::kAiAnswerUnavailable, true},
      {401, "session_expired", 401, services::kAiSessionExpired, false},
      {401, "session_invalid", 401, services::kAiSessionExpired, false},
  };
  for (const auto& c : cases) {
    // A new login per case, since the 401 cases drop their session.
    const std::string who = bearer(owner_);
    sign_in(who);
    gateway_->answer_with(gateway("/messages.php"), [c](const testing::RecordedRequest&) {
      return PeerAnswer(c.status, json{{"detail", c.detail}}.dump());
    });
    auto result = store_->post("/api/ai/messages", who, R"({"message":"hola"})");
    EXPECT_EQ(result->status, c.answer_status) << c.detail;
    EXPECT_EQ(body_of(result)["detail"], std::string(c.answer)) << c.detail;
    EXPECT_EQ(assistant_->session_count(), c.session_kept ? 1u : 0u) << c.detail;
    store_->del("/api/ai/session", who);
  }
  // owner_bearer_ never signed in in this test, so messages need a sign-in (403).
  auto without = store_->post("/api/ai/messages", owner_bearer_, R"({"message":"hola"})");
  EXPECT_EQ(without->status, 403);
  EXPECT_EQ(body_of(without)["detail"], std::string(services::kAiSignInRequired));
  // A message of 2001 characters and one of only spaces both fail validation with 422.
  EXPECT_EQ(store_->post("/api/ai/messages", owner_bearer_, json{{"message", std::string(2001, 'a')}}.dump())->status, 422);
  EXPECT_EQ(store_->post("/api/ai/messages", owner_bearer_, R"({"message":"   "})")->status, 422);
}

}  // namespace
}  // namespace tikro::api
