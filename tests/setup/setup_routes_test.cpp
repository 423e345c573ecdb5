// /api/setup through real HTTP: the access rules by peer address in both
// roles (a client bound to 127.0.0.2 stands for another machine), the
// registration's answer, and when the switch to the POS role is asked for.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "backend/api/http_server.hpp"
#include "backend/api/routes/setup.hpp"
#include "backend/security/tokens.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Given to the routes as the POS port; the recorded switches must hold this value, and no server
// is ever started on it.
constexpr int kPosPort = 18011;

// Runs the setup routes behind a real HTTP server. The fixture supplies its own user store,
// temporary folder, fake cloud and update service. Members are built in declaration order, so dir_
// exists before updates_ uses it. server_ is declared last, so it is destroyed first and stops
// taking requests before the router and store it calls into are gone.
class SetupRoutes {
 public:
  explicit SetupRoutes(const std::string& tikro_mode)
      : updates_(services::UpdateServiceConfig{dir_ / "data", dir_ / "program", "http://downloads.example/update.json",
                                               "0.1.1011", std::make_shared<core::CurlHttpClient>()}) {
    // Each request's session is opened on store_'s engine, so the database the tests inspect is
    // the one the routes write.
    router_.set_session_factory(
        [this](db::Intent intent) { return std::make_unique<db::Session>(store_.engine(), intent); });
    SetupRoutesConfig config;
    config.tikro_mode = tikro_mode;
    config.pos_api_port = kPosPort;
    config.recovery_marker = dir_ / "recovery-required.json";
    // The health check sent to the cloud must carry this secret as X-TIKRO-CLIENT-SECRET.
    config.cloud_client_secret = "secreto-de-la-instalacion";
    config.updates = &updates_;
    // Records the requested port instead of starting a process. The callback runs on a server
    // thread while the test reads switches(), so both sides take mutex_.
    config.switch_to_pos_role = [this](int port) {
      std::lock_guard lock(mutex_);
      switches_.push_back(port);
    };
    register_setup_routes(router_, std::move(config));
    server_ = std::make_unique<testing::RunningServer>(
        std::make_unique<HttpServer>([this](const HttpRequest& request) { return router_.dispatch(request); }));
  }

  httplib::Client client(bool from_loopback) const {
    httplib::Client c("127.0.0.1", server_->port());
    if (!from_loopback) c.set_interface("127.0.0.2");
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    testing::record_answers(c);
    return c;
  }

  // Any method other than GET or PUT is sent as a JSON POST. An empty token sends no bearer
  // header.
  httplib::Result send(bool from_loopback, const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& token = "") const {
    auto c = client(from_loopback);
    if (!token.empty()) c.set_bearer_token_auth(token);
    if (method == "GET") return c.Get(path);
    if (method == "PUT") return c.Put(path, body, "application/json");
    return c.Post(path, body, "application/json");
  }

  testing::FakeCloud& cloud() { return cloud_; }

  // Returns a copy taken under the lock, so the caller never reads the vector while a server
  // thread appends to it.
  std::vector<int> switches() {
    std::lock_guard lock(mutex_);
    return switches_;
  }

  security::testing::UserDb& store() { return store_; }

 private:
  security::testing::UserDb store_;
  testing::TempDir dir_;
  testing::FakeCloud cloud_;
  services::UpdateService updates_;
  Router router_;
  std::mutex mutex_;
  std::vector<int> switches_;
  std::unique_ptr<testing::RunningServer> server_;
};

// Sends no username; the tests expect the answer and the status to name tienda.admin.
const std::string kRegistration = R"({"full_name": "Laura Gomez", "password": "clave-segura-1"})";

TEST(SetupRoutesTest, OnlyLoopbackNamesAreLocal) {
  struct Case {
    const char* address;
    bool for_gateway;  // LocalPeerRule::kLoopbackAddresses
    bool for_setup;    // LocalPeerRule::kLoopbackAddressesOrLocalhost
  };
  const Case cases[] = {{"127.0.0.1", true, true},         {"::1", true, true},
                        {"localhost", false, true},        {"127.0.0.2", false, false},
                        {"192.168.1.20", false, false},    {"::ffff:127.0.0.1", false, false},
                        {"LOCALHOST", false, false},       {"", false, false},
                        {"0.0.0.0", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_peer(c.address, LocalPeerRule::kLoopbackAddresses), c.for_gateway) << c.address;
    EXPECT_EQ(is_local_peer(c.address, LocalPeerRule::kLoopbackAddressesOrLocalhost), c.for_setup) << c.address;
  }
}

// Every row builds fresh routes and a fresh store, so no registration from one row affects the
// next.
TEST(SetupRoutesTest, AccessByPeerAddressInBothRoles) {
  struct Case {
    const char* mode;
    bool from_loopback;
    const char* method;
    const char* path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      // The setup role serves only the counter PC.
      {"activation", false, "GET", "/api/setup/store-admin-status", "", 403},
      {"activation", false, "POST", "/api/setup/sync-connection", "{}", 403},
      {"activation", false, "POST", "/api/setup/register-store-admin", kRegistration, 403},
      {"activation", true, "GET", "/api/setup/store-admin-status", "", 200},
      {"activation", true, "POST", "/api/setup/sync-connection", "{}", 200},
      {"activation", false, "GET", "/api/setup/nimbra-api", "", 403},
      {"pos", false, "GET", "/api/setup/nimbra-api", "", 403},
      {"activation", true, "GET", "/api/setup/nimbra-api", "", 200},
      // The POS role serves the status and the check to the network, never the registration.
      {"pos", false, "GET", "/api/setup/store-admin-status", "", 200},
      {"pos", false, "POST", "/api/setup/sync-connection", "{}", 200},
      {"pos", false, "POST", "/api/setup/register-store-admin", kRegistration, 403},
      // A refused peer learns nothing about its body.
      {"pos", false, "POST", "/api/setup/register-store-admin", R"({"password": "x"})", 403},
      {"pos", true, "POST", "/api/setup/register-store-admin", R"({"password": "x"})", 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.method + " " + c.path + (c.from_loopback ? " local" : " remote"));
    SetupRoutes routes(c.mode);
    auto answer = routes.send(c.from_loopback, c.method, c.path, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // Every refusal carries the same detail, and the users table stays empty.
    if (c.status == 403) {
      EXPECT_EQ(json::parse(answer->body), json({{"detail", "activation_panel_local_only"}}));
      EXPECT_EQ(*routes.store().session()->scalar_int("SELECT COUNT(*) FROM users"), 0);
    }
  }
}

TEST(SetupRoutesTest, RegistrationAnswersTheSecretOnceAndAsksForTheSwitchInTheSetupRoleOnly) {
  // The registration succeeds from loopback in both roles. Only the setup role records a switch,
  // to kPosPort.
  for (const std::string mode : {"activation", "pos"}) {
    SCOPED_TRACE(mode);
    SetupRoutes routes(mode);
    auto before = routes.send(true, "GET", "/api/setup/store-admin-status");
    ASSERT_TRUE(before);
    EXPECT_EQ(json::parse(before->body).at("admin_registered"), false);

    auto first = routes.send(true, "POST", "/api/setup/register-store-admin", kRegistration);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    auto body = json::parse(first->body);
    EXPECT_EQ(body.at("registered"), true);
    EXPECT_EQ(body.at("username"), "tienda.admin");
    // The body must hold exactly five keys, so no field beyond those checked here is returned.
    EXPECT_EQ(body.at("security_code").get<std::string>().size(), 32u);
    EXPECT_EQ(body.at("qr_code").get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(body.at("message"), "Administrador de tienda registrado. El panel se cerrara automaticamente.");
    EXPECT_EQ(body.size(), 5u);
    EXPECT_EQ(routes.switches(), mode == "activation" ? std::vector<int>{kPosPort} : std::vector<int>{});

    // A different username is still refused with 409, because an administrator already exists. The
    // count of switches stays the same after the refusal.
    auto second = routes.send(true, "POST", "/api/setup/register-store-admin",
                              R"({"full_name": "Otra Persona", "username": "otra.admin", "password": "clave-segura-2"})");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(json::parse(second->body), json({{"detail", "store_admin_already_registered"}}));
    EXPECT_EQ(routes.switches().size(), mode == "activation" ? 1u : 0u) << "a refusal switches nothing";

    auto status = routes.send(true, "GET", "/api/setup/store-admin-status");
    ASSERT_TRUE(status);
    auto read = json::parse(status->body);
    EXPECT_EQ(read.at("admin_registered"), true);
    EXPECT_EQ(read.at("username"), "tienda.admin");
    // nit is the code of the seeded store.
    EXPECT_EQ(read.at("nit"), "STORE-001");
    EXPECT_EQ(read.at("local_recovery_required"), false);
    EXPECT_EQ(read.at("local_recovery_message"), nullptr);
  }
}

// The bodies carry, in turn, a short password, a short full name, a short username, a non-boolean
// two-factor flag and no body at all. Each must get 422, with no switch and no user stored.
TEST(SetupRoutesTest, InvalidRegistrationsAreValidationErrors) {
  const std::string bodies[] = {
      R"({"full_name": "Laura Gomez", "password": "corta"})",
      R"({"full_name": "Lu", "password": "clave-segura-1"})",
      R"({"full_name": "Laura Gomez", "username": "ab", "password": "clave-segura-1"})",
      R"({"full_name": "Laura Gomez", "password": "clave-segura-1", "two_factor_enabled": "quizas"})",
      "",
  };
  SetupRoutes routes("activation");
  for (const auto& body : bodies) {
    auto answer = routes.send(true, "POST", "/api/setup/register-store-admin", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422) << body;
  }
  EXPECT_TRUE(routes.switches().empty());
  EXPECT_EQ(*routes.store().session()->scalar_int("SELECT COUNT(*) FROM users"), 0);
}

}  // namespace
}  // namespace tikro::api

namespace tikro::api {
namespace {

// The token's subject is the user id written as decimal text.
std::string token_for(std::int64_t user_id, const std::vector<std::string>& roles) {
  return security::create_access_token(std::to_string(user_id), roles);
}

TEST(SetupRoutesTest, TheCloudAddressIsStoredNormalisedAndUsedByTheConnectionCheck) {
  SetupRoutes routes("activation");
  auto initial = routes.send(true, "GET", "/api/setup/nimbra-api");
  ASSERT_TRUE(initial);
  ASSERT_EQ(initial->status, 200);
  EXPECT_EQ(json::parse(initial->body).at("configured"), true) << "the deployment's address until the store sets one";

  auto stored = routes.send(true, "PUT", "/api/setup/nimbra-api",
                            json{{"nimbra_api_url", routes.cloud().cloud_url() + "/"}}.dump());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  const json expected{{"configured", true}, {"nimbra_api_url", routes.cloud().cloud_url()}};
  EXPECT_EQ(json::parse(stored->body), expected);
  auto read = routes.send(true, "GET", "/api/setup/nimbra-api");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::parse(read->body), expected);

  routes.cloud().answer(testing::FakeCloud::kHealthPath, {200, R"({"message": "Nimbra en linea"})"});
  auto check = routes.send(true, "POST", "/api/setup/sync-connection", "{}");
  ASSERT_TRUE(check);
  ASSERT_EQ(check->status, 200);
  EXPECT_EQ(json::parse(check->body), json({{"connected", true},
                                            {"message", "Nimbra en linea"},
                                            {"update_available", false},
                                            {"update_mandatory", false},
                                            {"latest_version", nullptr}}));
  auto health = routes.cloud().requests_to(testing::FakeCloud::kHealthPath);
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].header("X-TIKRO-CLIENT-SECRET"), "secreto-de-la-instalacion");

  auto too_short = routes.send(true, "PUT", "/api/setup/nimbra-api", R"({"nimbra_api_url": "http://a"})");
  ASSERT_TRUE(too_short);
  EXPECT_EQ(too_short->status, 422);
}

// The rows fix the order of the checks in the POS role. A remote peer gets 403 even with an
// administrator token. A missing token gets 401 even with a bad body. An operator gets 403, and
// only an administrator's body is validated, giving 422. In the setup role, a local peer needs no
// login.
TEST(SetupRoutesTest, ChangingTheCloudAddressInThePosRoleTakesALoggedInStoreAdministrator) {
  struct Case {
    const char* name;
    const char* mode;
    bool from_loopback;
    const char* who;  // "", "admin" or "operator"
    std::string body;
    int status;
    json detail;  // null: not checked
  };
  const std::string good = R"({"nimbra_api_url": "https://nube.tienda.example"})";
  const Case cases[] = {
      {"setup role, local, no login", "activation", true, "", good, 200, nullptr},
      {"setup role, remote", "activation", false, "", good, 403, "activation_panel_local_only"},
      {"POS role, no login", "pos", true, "", good, 401, "Missing token"},
      {"POS role, no login, bad body", "pos", true, "", R"({"nimbra_api_url": 5})", 401, "Missing token"},
      {"POS role, operator", "pos", true, "operator", good, 403, "Insufficient role"},
      {"POS role, administrator", "pos", true, "admin", good, 200, nullptr},
      {"POS role, administrator, bad body", "pos", true, "admin", R"({"nimbra_api_url": "corta"})", 422, nullptr},
      {"POS role, administrator, remote", "pos", false, "admin", good, 403, "activation_panel_local_only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRoutes routes(c.mode);
    // Both users are stored and signed in every row, so each token names an existing user.
    auto admin = routes.store().insert_signed(security::testing::sample_user("jefe", {"store_admin"}));
    auto cashier = routes.store().insert_signed(security::testing::sample_user("cajero", {"operator"}));
    std::string token;
    if (std::string(c.who) == "admin") token = token_for(admin, {"store_admin"});
    if (std::string(c.who) == "operator") token = token_for(cashier, {"operator"});

    auto answer = routes.send(c.from_loopback, "PUT", "/api/setup/nimbra-api", c.body, token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (!c.detail.is_null()) {
      EXPECT_EQ(json::parse(answer->body).at("detail"), c.detail);
    }
    // The setting must hold the new address exactly when the answer was 200, and in no other row.
    auto stored = routes.store().session()->scalar_text("SELECT value FROM app_settings WHERE key = 'nimbra_api_url'");
    EXPECT_EQ(stored == std::optional<std::string>("https://nube.tienda.example"), c.status == 200);
  }
}

}  // namespace
}  // namespace tikro::api
