// The screen gateway over real HTTP: who is served, what is served, and the
// phone session cookie. A client bound to 127.0.0.2 stands for a phone on
// the local network: it is not one of the two loopback addresses.
#include "backend/api/frontend_gateway.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Plain-text body of the 403 that non-loopback clients get without a valid key.
constexpr const char* kNotPublic =
    "Esta pantalla no es publica. Usa TIKRO Brio en el PC principal o vincula TIKRO Sendo.";
// Contents of index.html; also returned for unknown paths that fall back to the index.
constexpr const char* kIndex = "<!doctype html><title>pantalla</title>";

using testing::write_file;

// Builds a request for calling FrontendGateway::handle directly, with no server or socket.
HttpRequest request_from(std::string remote_addr, std::string path, std::string method = "GET") {
  HttpRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.remote_addr = std::move(remote_addr);
  return request;
}

// Runs a FrontendGateway over a temporary dist folder behind a real HTTP server. The session key
// that phones must present is read from an app_settings row in a SQLite file.
class ScreenGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dist() / "index.html", kIndex);
    write_file(dist() / "assets" / "app.js", "console.log(1)");
    write_file(dist() / "assets" / "app.css", "body{}");
    // secret.txt sits one level above dist; the escape tests try to reach it.
    write_file(root_ / "secret.txt", "outside the screen folder");
    // A symlink inside dist pointing out of it, so the escape test covers links as well as "..".
    std::filesystem::create_symlink(root_ / "secret.txt", dist() / "link.txt");

    // The test database is opened unencrypted.
    env_.set("TIKRO_SQLITE_ENCRYPTION", "off");
    db::EngineConfig config;
    config.database_url = "sqlite:///" + (root_ / "store.db").string();
    config.key_material = "key-material-of-the-gateway-test";
    // configure_engine sets process-wide state; TearDown resets it so later tests start clean.
    db::configure_engine(config);
    db::Session session(db::shared_engine());
    session.execute(
        "CREATE TABLE app_settings (id INTEGER PRIMARY KEY, key VARCHAR(120) NOT NULL UNIQUE, value TEXT NOT NULL, "
        "description VARCHAR(240), created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL)");
    // The stored mobile_session_id "phone-key-123" is the key the phone tests present.
    session.execute("INSERT INTO app_settings (key, value, created_at, updated_at) VALUES (?, ?, ?, ?)",
                    {"mobile_session_id", "phone-key-123", "2026-01-01 00:00:00", "2026-01-01 00:00:00"});
    session.commit();

    // The gateway is built with the folder only; the tests that change the stored row show that it
    // reads the session id from this database.
    gateway_ = std::make_unique<FrontendGateway>(dist());
    FrontendGateway* gateway = gateway_.get();
    // The handler captures the raw gateway pointer; TearDown destroys server_ first, so the
    // gateway outlives every request.
    server_ = std::make_unique<testing::RunningServer>(
        std::make_unique<HttpServer>([gateway](const HttpRequest& r) { return gateway->handle(r); }));
  }

  void TearDown() override {
    // The server stops before the engine resets, so no request reaches a closed database.
    server_.reset();
    db::reset_engine();
    db::configure_engine(std::nullopt);
  }

  std::filesystem::path dist() const { return root_ / "dist"; }

  // Changes the stored key; the next request sees it.
  void set_session_id(const std::string& value) {
    db::Session session(db::shared_engine());
    session.execute("UPDATE app_settings SET value = ? WHERE key = ?", {value, "mobile_session_id"});
    session.commit();
  }

  // A client on the loopback address, or one that looks like another machine.
  httplib::Client client(bool from_loopback) const {
    httplib::Client c("127.0.0.1", server_->port());
    // set_interface picks the source address the server sees.
    if (!from_loopback) c.set_interface("127.0.0.2");
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
  }

  testing::TempDir root_;
  testing::EnvGuard env_;
  std::unique_ptr<FrontendGateway> gateway_;
  std::unique_ptr<testing::RunningServer> server_;
};

// A loopback client is served with no key and never receives a session cookie.
TEST_F(ScreenGateway, LoopbackClientGetsFilesIndexFallbackAndHealthWithoutCookie) {
  struct Case {
    std::string path;
    int status;
    std::string body, content_type;
  };
  // An unknown route and a wrongly cased asset name both fall back to index.html as HTML.
  const Case cases[] = {
      {"/", 200, kIndex, "text/html; charset=utf-8"},
      {"/index.html", 200, kIndex, "text/html; charset=utf-8"},
      {"/ventas/nueva", 200, kIndex, "text/html; charset=utf-8"},  // the application's own route
      {"/assets/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/assets/APP.CSS", 200, kIndex, "text/html; charset=utf-8"},  // names are exact
      {"/health", 200, R"({"screen":"protected","status":"ok"})", "application/json"},
  };
  auto c = client(true);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto res = c.Get(tc.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(res->body, tc.body);
    EXPECT_EQ(res->get_header_value("Content-Type"), tc.content_type);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
}

// Escapes through "..", percent-encoded "..", a symlink or an absolute path all answer 404 JSON,
// even for an authorised client.
TEST_F(ScreenGateway, PathsLeavingTheFolderAreNotFoundForAnAuthorisedClient) {
  auto c = client(true);
  const std::vector<std::string> escapes{"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                                         "/link.txt", "/" + (root_ / "secret.txt").string()};
  for (const auto& path : escapes) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(json::parse(res->body), json({{"detail", "not_found"}}));
  }
  // ".." that stays inside the folder is followed.
  auto res = c.Get("/assets/../assets/app.css");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "body{}");
}

TEST_F(ScreenGateway, AnotherMachineNeedsThePhoneKey) {
  auto phone = client(false);
  // Without a key, a non-loopback client gets 403 plain text on every path, the escape path
  // included.
  for (const std::string path : {"/", "/assets/app.js", "/../secret.txt"}) {
    SCOPED_TRACE(path);
    auto res = phone.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, kNotPublic);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  // /health answers 403 as well, with a JSON detail instead of the text.
  auto health = phone.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 403);
  EXPECT_EQ(json::parse(health->body), json({{"detail", "tikro_sendo_pairing_required"}}));

  // A key one character off is refused.
  auto wrong = phone.Get("/?tikro_sendo_key=phone-key-124");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
}

// A correct query key is answered with a session cookie, and the cookie alone then authorises
// until the stored session id changes.
TEST_F(ScreenGateway, PhoneKeySetsTheCookieWhichThenSufficesUntilTheSessionIsRevoked) {
  auto phone = client(false);
  auto first = phone.Get("/?tikro_sendo_key=phone-key-123");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, kIndex);
  EXPECT_EQ(first->get_header_value("Set-Cookie"),
            "tikro_sendo_screen=phone-key-123; HttpOnly; Max-Age=28800; Path=/; SameSite=Strict");

  // The cookie is picked out of a header that carries other cookies too.
  httplib::Headers cookie{{"Cookie", "theme=dark; tikro_sendo_screen=phone-key-123"}};
  auto next = phone.Get("/assets/app.js", cookie);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "console.log(1)");
  // The cookie is set again on each authorised response.
  EXPECT_EQ(next->get_header_value("Set-Cookie"),
            "tikro_sendo_screen=phone-key-123; HttpOnly; Max-Age=28800; Path=/; SameSite=Strict");
  auto health = phone.Get("/health", cookie);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // An empty query key falls back to the cookie; a wrong one does not.
  auto empty_query = phone.Get("/?tikro_sendo_key=", cookie);
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->status, 200);
  auto wrong_query = phone.Get("/?tikro_sendo_key=other", cookie);
  ASSERT_TRUE(wrong_query);
  EXPECT_EQ(wrong_query->status, 403);

  // Emptying the stored session id revokes phones that still hold the old cookie.
  set_session_id("");
  auto revoked = phone.Get("/", cookie);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 403);
  EXPECT_EQ(revoked->body, kNotPublic);
  // An empty session id authorises nobody, not even an empty key.
  auto empty = phone.Get("/", {{"Cookie", "tikro_sendo_screen="}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 403);
}

// A gateway built with a reader function calls it only for non-loopback clients and again on each
// such request, with no caching.
TEST(ScreenGatewaySettings, ReadOnlyForOtherMachinesAndOnEveryRequest) {
  testing::TempDir root;
  write_file(root.path() / "index.html", kIndex);
  std::atomic<int> reads{0};
  FrontendGateway gateway(root.path(), [&reads] {
    ++reads;
    return std::string("k");
  });
  EXPECT_EQ(gateway.handle(request_from("127.0.0.1", "/")).status, 200);
  EXPECT_EQ(gateway.handle(request_from("::1", "/health")).status, 200);
  EXPECT_EQ(reads.load(), 0);

  // The IPv4-mapped form of loopback is treated as another machine, so it needs the key.
  HttpRequest phone = request_from("::ffff:127.0.0.1", "/");
  phone.query.emplace("tikro_sendo_key", "k");
  EXPECT_EQ(gateway.handle(phone).status, 200);
  EXPECT_EQ(gateway.handle(phone).status, 200);
  // Two requests, two reads.
  EXPECT_EQ(reads.load(), 2);
}

// A missing screen folder answers 503 with a plain message, for the index and for application
// routes alike.
TEST(ScreenGatewayFolder, MissingScreenFilesAnswer503) {
  testing::TempDir root;
  FrontendGateway gateway(root.path() / "dist", [] { return std::string(); });
  for (const std::string path : {"/", "/ventas"}) {
    HttpResponse response = gateway.handle(request_from("127.0.0.1", path));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "Frontend no compilado.");
  }
}

// A POST is refused with 405, even from loopback on /health.
TEST(ScreenGatewayRoutes, OnlyGetIsServed) {
  testing::TempDir root;
  FrontendGateway gateway(root.path(), [] { return std::string(); });
  EXPECT_EQ(gateway.handle(request_from("127.0.0.1", "/health", "POST")).status, 405);
}

}  // namespace
}  // namespace tikro::api
