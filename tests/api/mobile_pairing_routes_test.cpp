// The phone pairing through real HTTP: the API routes on a throw-away store
// and the screen gateway reading the same store. A client bound to
// 127.0.0.2 stands for the phone on the shop's network. Runs on both engines.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/api/frontend_gateway.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/api/routes/system_support.hpp"
#include "backend/core/encoding.hpp"
#include "backend/services/mobile_session.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/store_manager.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// The address the probe reports as the shop's. Every URL in the offer is built from it.
constexpr const char* kShopAddress = "192.168.1.40";

// Replaces the network probe so the route address, host name and resolution are fixed. Name
// resolution finds nothing, leaving the route address as the only source for the URLs.
SystemSupportConfig pairing_config() {
  SystemSupportConfig config;
  config.address_probe.route_address = [] { return std::optional<std::string>(kShopAddress); };
  config.address_probe.host_name = [] { return std::string("mostrador"); };
  config.address_probe.resolve_host = [](const std::string&) { return std::vector<std::string>{}; };
  return config;
}

// A code of the manager's that is not the current one (nor, with its first
// digit moved on, one of the neighbouring steps but by a 1 in 10^7 chance).
std::string wrong_code() {
  // Moves the first digit on by one modulo 10, so '9' becomes '0'. This relies on the code
  // starting with a digit.
  std::string code = testing::store_manager_code();
  code[0] = static_cast<char>('0' + (code[0] - '0' + 1) % 10);
  return code;
}

class MobilePairingRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store manager is created first. Its code, from store_manager_code, is what verification
    // accepts.
    manager_ = testing::insert_store_manager(store_.db(), store_.store_id());
    testing::write_file(screens_ / "index.html", "<!doctype html><title>pantalla</title>");
    // On each call the lambda opens a new database session and reads the stored mobile session id.
    // This lets the gateway see a pairing or revocation made through the API immediately.
    gateway_ = std::make_unique<FrontendGateway>(screens_.path(), [this] {
      auto session = store_.db().session();
      return services::read_mobile_session_id(*session);
    });
    // The handler holds a raw pointer to the gateway. gateway_server_ is declared after gateway_
    // and is destroyed first, so the server stops before the gateway it calls goes away.
    FrontendGateway* gateway = gateway_.get();
    gateway_server_ = std::make_unique<testing::RunningServer>(
        std::make_unique<HttpServer>([gateway](const HttpRequest& r) { return gateway->handle(r); }));
  }

  // Parses without throwing: invalid JSON gives a discarded value, and a missing reply gives null.
  json body_of(const httplib::Result& answer) {
    EXPECT_TRUE(answer);
    return answer ? json::parse(answer->body, nullptr, false) : json();
  }

  // The QR's contents as the administrator's screen gets them.
  json create_pairing() {
    // Each call creates a new offer as the administrator. The tests below show that it invalidates
    // the previous key and session.
    auto answer = store_.post("/api/system/mobile-pairing", admin_);
    EXPECT_TRUE(answer);
    if (!answer) return json();
    EXPECT_EQ(answer->status, 200) << answer->body;
    return json::parse(answer->body);
  }

  // Verification carries no bearer token. The key, client app and administrator code are its only
  // credentials.
  httplib::Result verify(const std::string& key, const std::string& code) {
    return store_.post("/api/system/mobile-pairing/verify", "",
                       json({{"pairing_key", key}, {"client_app", "tikro-pulso"}, {"admin_code", code}}).dump());
  }

  // The screen gateway's health as the phone asks it with `key`.
  int screen_status(const std::string& key) {
    httplib::Client phone("127.0.0.1", gateway_server_->port());
    phone.set_interface("127.0.0.2");
    phone.set_connection_timeout(5);
    auto answer = phone.Get("/health?tikro_sendo_key=" + key);
    EXPECT_TRUE(answer);
    return answer ? answer->status : 0;
  }

  // The API store serves only the auth and pairing routes, with the fixed address probe.
  testing::ApiStore store_{[](Router& router) {
    register_auth_routes(router);
    register_mobile_pairing_routes(router, pairing_config());
  }};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::int64_t manager_ = 0;
  testing::TempDir screens_{"screens", std::filesystem::temp_directory_path()};
  std::unique_ptr<FrontendGateway> gateway_;
  std::unique_ptr<testing::RunningServer> gateway_server_;
};

TEST_F(MobilePairingRoutes, TheOfferCarriesThePayloadInItsOrderAndTheShopsAddress) {
  // Before any offer the pairing is enabled but not linked.
  EXPECT_EQ(body_of(store_.get("/api/system/mobile-pairing", admin_)), json({{"enabled", true}, {"linked", false}}));
  auto answer = store_.post("/api/system/mobile-pairing", admin_);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  // ordered_json keeps members in the order they were received, which plain json (key-sorted)
  // would lose. The next check depends on that order.
  const auto offer = nlohmann::ordered_json::parse(answer->body);
  const std::string key = offer["payload"]["pairing_key"];
  const std::string session_id = offer["payload"]["mobile_session_id"];

  std::vector<std::string> members;
  for (const auto& [name, value] : offer["payload"].items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"type", "version", "api_url", "pos_url", "cash_register", "pairing_key",
                                               "client_app", "login_mode", "mobile_session_id"}));
  // The API and screen URLs pair the probe's address with ports 8011 and 5173.
  EXPECT_EQ(offer["payload"]["api_url"], "http://192.168.1.40:8011");
  EXPECT_EQ(offer["payload"]["pos_url"], "http://192.168.1.40:5173");
  EXPECT_EQ(offer["pairing_url"], "http://192.168.1.40:8011/api/system/mobile-pairing/open?key=" + key);
  EXPECT_EQ(offer["message"], "QR de vinculacion generado para TIKRO Pulso. La clave anterior dejo de ser valida.");
  EXPECT_TRUE(offer["qr_code"].get<std::string>().starts_with("data:image/png;base64,"));
  const std::string app_url = offer["app_url"];
  ASSERT_TRUE(app_url.starts_with("tikro-pulso://pair?data="));
  // After its 24-character prefix, the app URL carries the payload in base64url, exactly as the
  // response serializes it.
  EXPECT_EQ(*core::base64url_decode(app_url.substr(24)), offer["payload"].dump());

  // Creating an offer alone marks the pairing as linked.
  EXPECT_EQ(body_of(store_.get("/api/system/mobile-pairing", admin_)), json({{"enabled", true}, {"linked", true}}));
  EXPECT_EQ(screen_status(session_id), 200) << "the QR's session opens the screen until the phone verifies";
  // Only the key's hash is kept.
  auto session = store_.db().session();
  // What is stored is 64 characters long and does not contain the key.
  const auto stored = session->scalar_text("SELECT value FROM app_settings WHERE key = 'mobile_pairing_hash'");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 64u);
  EXPECT_EQ(stored->find(key), std::string::npos);
}

TEST_F(MobilePairingRoutes, APhoneIsPairedAndTheNextPairingCutsItOffAtOnce) {
  const json first = create_pairing();
  const std::string qr_session = first["payload"]["mobile_session_id"];
  const std::string first_key = first["payload"]["pairing_key"];

  // The current manager code redeems the key and grants a mobile session for the manager.
  auto paired = verify(first_key, testing::store_manager_code());
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  const json grant = json::parse(paired->body);
  EXPECT_EQ(grant["authorized"], true);
  EXPECT_EQ(grant["cash_register"], "Tikro Sendo");
  EXPECT_EQ(grant["token_type"], "bearer");
  EXPECT_EQ(grant["user"]["id"], manager_);
  EXPECT_EQ(grant["user"]["session_source"], "mobile");
  EXPECT_EQ(grant["user"]["current_cash_register"], "Tikro Sendo");
  const std::string pos_url = grant["pos_url"];
  const std::string prefix = "http://192.168.1.40:5173/?tikro_sendo_key=";
  ASSERT_TRUE(pos_url.starts_with(prefix)) << pos_url;
  // Verification issues a new 43-character screen key, different from the session id in the QR.
  const std::string phone_key = pos_url.substr(prefix.size());
  EXPECT_EQ(phone_key.size(), 43u);
  EXPECT_NE(phone_key, qr_session);
  const std::string phone = "Bearer " + grant["access_token"].get<std::string>();

  // The key is consumed and the QR's session no longer opens the screen.
  EXPECT_EQ(body_of(verify(first_key, testing::store_manager_code())), json({{"detail", "mobile_pairing_invalid"}}));
  // The gateway now finds the phone's session stored, so the QR's id is refused.
  EXPECT_EQ(screen_status(qr_session), 403);
  // The phone works as the mobile register: the API and the screens.
  auto me = store_.get("/api/auth/me", phone);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200) << me->body;
  EXPECT_EQ(screen_status(phone_key), 200);
  // Pairing is refused from the phone itself, and nothing changes.
  auto from_phone = store_.post("/api/system/mobile-pairing", phone);
  ASSERT_TRUE(from_phone);
  EXPECT_EQ(from_phone->status, 403);
  // The phone's own token is refused with 403 and a detail, and its screen key keeps working.
  EXPECT_EQ(body_of(from_phone), json({{"detail", "mobile_pairing_only_from_caja_1"}}));
  EXPECT_EQ(screen_status(phone_key), 200);

  // A new pairing: the first phone's token and screen key fail on their next request.
  create_pairing();
  // The new offer revokes the stored session, so the old token is refused with 401 on its very
  // next request.
  auto revoked = store_.get("/api/auth/me", phone);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 401);
  EXPECT_EQ(body_of(revoked), json({{"detail", "mobile_session_revoked"}}));
  EXPECT_EQ(screen_status(phone_key), 403);
}

// The first key and the first QR session both fail after a second create, while the second key
// still verifies.
TEST_F(MobilePairingRoutes, TwoCreatesInARowLeaveOnlyTheSecondKeyValid) {
  const json first = create_pairing();
  const json second = create_pairing();
  EXPECT_EQ(screen_status(first["payload"]["mobile_session_id"]), 403);
  auto refused = verify(first["payload"]["pairing_key"], testing::store_manager_code());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(body_of(refused), json({{"detail", "mobile_pairing_invalid"}}));
  auto accepted = verify(second["payload"]["pairing_key"], testing::store_manager_code());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << accepted->body;
}

TEST_F(MobilePairingRoutes, TheOpenPageNeverConsumesTheKey) {
  const std::string key = create_pairing()["payload"]["pairing_key"];
  // Changing the first character gives a key of the same length that does not match.
  std::string other = key;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string query;
    int status;
    std::string title, heading;
  };
  // A wrong or missing key gets a 401 error page, and the right key gets 200. Every page is
  // Spanish HTML that never contains an access token.
  const Case cases[] = {
      {"?key=" + other, 401, "<title>Tikro Sendo</title>", "Vinculo no valido"},
      {"", 401, "<title>Tikro Sendo</title>", "Vinculo no valido"},
      {"?key=" + key, 200, "<title>Vincular Tikro Sendo</title>", "Abre este vinculo desde TIKRO Pulso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = store_.get("/api/system/mobile-pairing/open" + c.query, "");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("lang=\"es\""), std::string::npos);
    EXPECT_NE(page->body.find(c.title), std::string::npos);
    EXPECT_NE(page->body.find(c.heading), std::string::npos);
    EXPECT_EQ(page->body.find("access_token"), std::string::npos);
  }
  // After three page visits, the last with the right key, the key can still be redeemed.
  auto accepted = verify(key, testing::store_manager_code());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << "the page left the key usable: " << accepted->body;
}

TEST_F(MobilePairingRoutes, AWrongCodeOrATamperedAdministratorLeavesTheKeyValid) {
  const json offer = create_pairing();
  const std::string key = offer["payload"]["pairing_key"];
  // A wrong code answers 401 admin_2fa_invalid and leaves the key unconsumed.
  auto wrong = verify(key, wrong_code());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(body_of(wrong), json({{"detail", "admin_2fa_invalid"}}));

  // A row changed behind the program no longer signs: its code is no key.
  const std::string name = store_.db().load(manager_).full_name;
  // The original name is kept for restoring. After the direct change, even the correct code is
  // refused.
  store_.db().execute("UPDATE users SET full_name = ? WHERE id = ?", {std::string("Otra Gerente"), manager_});
  auto tampered = verify(key, testing::store_manager_code());
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->status, 401);
  EXPECT_EQ(body_of(tampered), json({{"detail", "admin_2fa_invalid"}}));

  // Neither refusal touched the offer, so the QR session still opens the screen.
  EXPECT_EQ(screen_status(offer["payload"]["mobile_session_id"]), 200) << "a refusal changes nothing";
  // Restoring the row makes the same code valid again, and the key is still unused.
  store_.db().execute("UPDATE users SET full_name = ? WHERE id = ?", {name, manager_});
  auto accepted = verify(key, testing::store_manager_code());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << accepted->body;
}

// Four threads redeem the same key with the valid code at once.
TEST_F(MobilePairingRoutes, OfTwoVerificationsWithOneKeyExactlyOneIsGranted) {
  const std::string key = create_pairing()["payload"]["pairing_key"];
  const std::string code = testing::store_manager_code();
  const json request = {{"pairing_key", key}, {"client_app", "tikro-pulso"}, {"admin_code", code}};
  std::vector<std::future<std::pair<int, std::string>>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [this, request] {
      httplib::Client client("127.0.0.1", store_.port());
      // A 30-second read timeout keeps a slow reply from being counted as no reply. A missing
      // reply would show up as status 0 and fail the 401 check.
      client.set_read_timeout(30, 0);
      auto answer = client.Post("/api/system/mobile-pairing/verify", request.dump(), "application/json");
      return answer ? std::pair(answer->status, answer->body) : std::pair(0, std::string());
    }));
  }
  std::vector<std::string> granted;
  for (auto& future : answers) {
    auto [status, body] = future.get();
    if (status == 200) {
      granted.push_back(json::parse(body)["pos_url"]);
    } else {
      EXPECT_EQ(status, 401) << body;
      EXPECT_EQ(json::parse(body), json({{"detail", "mobile_pairing_invalid"}}));
    }
  }
  // Exactly one request is granted, and its screen key equals the session id stored afterwards.
  ASSERT_EQ(granted.size(), 1u);
  auto session = store_.db().session();
  EXPECT_TRUE(granted[0].ends_with("=" + services::read_mobile_session_id(*session)))
      << "the granted phone holds the stored session";
}

TEST_F(MobilePairingRoutes, VerifyTakesOnlyItsShape) {
  // The refused shapes are a 49-character key, a 51-character key, another client app, a
  // 7-character code and a missing client app. Each is rejected with 422 before any lookup.
  const std::string key(50, 'a');
  const std::string cases[] = {
      json({{"pairing_key", key.substr(1)}, {"client_app", "tikro-pulso"}, {"admin_code", "12345678"}}).dump(),
      json({{"pairing_key", key + "a"}, {"client_app", "tikro-pulso"}, {"admin_code", "12345678"}}).dump(),
      json({{"pairing_key", key}, {"client_app", "otra-app"}, {"admin_code", "12345678"}}).dump(),
      json({{"pairing_key", key}, {"client_app", "tikro-pulso"}, {"admin_code", "1234567"}}).dump(),
      json({{"pairing_key", key}, {"admin_code", "12345678"}}).dump(),
  };
  for (const auto& body : cases) {
    auto answer = store_.post("/api/system/mobile-pairing/verify", "", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422) << body;
  }
  // A well-formed request with a 50-character key and an 8-character code passes validation but is
  // refused with 401, as no offer exists yet.
  auto well_formed = verify(key, "12345678");
  ASSERT_TRUE(well_formed);
  EXPECT_EQ(well_formed->status, 401) << "nothing offered yet";
}

TEST_F(MobilePairingRoutes, OnlyTheStoreAdministratorOffersAPairing) {
  const std::string cashier = testing::ApiStore::bearer(store_.operator_id());
  // Without a token both methods answer 401, and the cashier's token answers 403.
  for (const auto& [method, status, authorization] :
       {std::tuple{"GET", 401, std::string()}, {"POST", 401, std::string()}, {"GET", 403, cashier},
        {"POST", 403, cashier}}) {
    auto answer = std::string(method) == "GET" ? store_.get("/api/system/mobile-pairing", authorization)
                                               : store_.post("/api/system/mobile-pairing", authorization);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << method;
  }
  // None of the refused calls stored a mobile session.
  auto session = store_.db().session();
  EXPECT_EQ(services::read_mobile_session_id(*session), "");
}

}  // namespace
}  // namespace tikro::api
