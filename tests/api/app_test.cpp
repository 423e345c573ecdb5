// The API application over real HTTP: health, roles, start-up order, the
// screen files on the API port and the cross-origin rules.
#include "backend/api/app.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "backend/api/cors.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

using testing::write_file;

// Only tikro_mode varies between tests; the fixed app name and "local" database mode are what the
// health test expects to see echoed back in the body.
core::Settings settings_for(const std::string& mode) {
  core::Settings settings;
  settings.app_name = "Billar La 14";
  settings.database_mode = "local";
  settings.tikro_mode = mode;
  return settings;
}

// An application with its server on a free loopback port.
struct RunningApp {
  // The app is constructed before make_server is called on it because members initialise in
  // declaration order (app above server); reordering those two fields would hand make_server an
  // unconstructed application.
  explicit RunningApp(const core::Settings& settings, std::filesystem::path screen_folder, HttpServerOptions options = {})
      : app(settings, ApiApplicationOptions{.screen_folder = std::move(screen_folder)}),
        server(app.make_server(options)) {}

  // Five-second connect and read timeouts make a hung server fail the request, so the ASSERT_TRUE
  // checks report it instead of the test stalling.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server.port());
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
  }

  ApiApplication app;
  testing::RunningServer server;
};

class ApiApp : public ::testing::Test {
 protected:
  // The screen folder gets an index page and one stylesheet under assets, while private.txt sits
  // one level above the screen folder so the path traversal cases can show that a file outside it
  // is never returned.
  void SetUp() override {
    write_file(dist() / "index.html", "<p>pantalla</p>");
    write_file(dist() / "assets" / "app.css", "body{}");
    write_file(root_ / "private.txt", "not for the network");
  }
  std::filesystem::path dist() const { return root_ / "dist"; }
  // Routers that build their services from the process settings find a
  // throw-away data root.
  testing::IsolatedEnvironment env_;
  testing::TempDir root_;
};

TEST_F(ApiApp, HealthIsTheSameInBothRoles) {
  const json expected{{"status", "ok"},
                      {"app", "Billar La 14"},
                      {"mode", "local"},
                      {"contract", "tikro-brio-pos-2026-06-products-v2"}};
  // Besides the two real roles, "POS" and the empty string check that any value other than exact
  // lowercase "pos" gives the non-POS role; the health body must be identical in all four.
  for (const std::string mode : {"pos", "activation", "POS", ""}) {
    SCOPED_TRACE(mode);
    RunningApp running(settings_for(mode), dist());
    EXPECT_EQ(running.app.pos_role(), mode == "pos");
    EXPECT_EQ(running.app.title(), "Billar La 14");
    auto res = running.client().Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body), expected);
  }
}

// Each role gets a fresh call log so the expected sequences for the two modes stay independent.
TEST_F(ApiApp, StartPreparesTheDatabaseThenStartsTheWorkerOnlyInThePosRole) {
  for (const std::string mode : {"pos", "activation"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> calls;
    {
      // The injected callbacks record each step by name, and the enclosing block ends the
      // application's lifetime before the log is compared, so calls made on shutdown are captured
      // as well.
      ApiApplication app(settings_for(mode), {.screen_folder = dist(),
                                              .prepare_database = [&] { calls.push_back("database"); },
                                              .start_worker = [&] { calls.push_back("start worker"); },
                                              .stop_worker = [&] { calls.push_back("stop worker"); }});
      app.start();
    }
    std::vector<std::string> expected{"database"};
    // Only the pos role adds worker calls, start then stop after the database step; activation
    // must record the database step and nothing else.
    if (mode == "pos") expected = {"database", "start worker", "stop worker"};
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(ApiApp, ScreenFilesAreServedFromTheApiPort) {
  RunningApp running(settings_for("pos"), dist());
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Both the one-level and two-level ".." paths must get the same 404 JSON as a plain missing
  // asset, and an unknown page such as /ventas is not answered with the index page.
  const Case cases[] = {
      {"/", 200, "<p>pantalla</p>"},
      {"/assets/app.css", 200, "body{}"},
      {"/assets/missing.js", 404, R"({"detail":"Not Found"})"},
      {"/assets/../private.txt", 404, R"({"detail":"Not Found"})"},
      {"/assets/../../private.txt", 404, R"({"detail":"Not Found"})"},
      {"/ventas", 404, R"({"detail":"Not Found"})"},
  };
  auto c = running.client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto res = c.Get(tc.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(res->body, tc.body);
  }
  auto css = c.Get("/assets/app.css");
  ASSERT_TRUE(css);
  // The stylesheet is checked separately to confirm its content type carries a UTF-8 charset.
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
}

// A missing screen folder does not stop construction: the root fails with a JSON 500, assets are
// simply absent (404) and /health still answers.
TEST_F(ApiApp, MissingScreenFolderLeavesOutAssetsAndRootFails) {
  RunningApp running(settings_for("pos"), root_ / "no-such-folder");
  auto c = running.client();
  auto root = c.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 500);
  EXPECT_EQ(root->body, R"({"detail":"Internal Server Error"})");
  auto asset = c.Get("/assets/app.css");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 404);
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ApiApp, ScreenFolderWithoutAssetsRefusesToStart) {
  std::filesystem::remove_all(dist() / "assets");
  // By contrast, a screen folder that exists but lacks its assets subfolder makes the constructor
  // itself throw StartupError.
  EXPECT_THROW(ApiApplication(settings_for("pos"), {.screen_folder = dist()}), StartupError);
}

TEST(Cors, AllowedOriginsAreExactOrThePrivateNetworkGatewayAsAWhole) {
  struct Case {
    std::string origin;
    bool allowed;
  };
  // Loopback hosts accept ports 5173 and 5174, while private-network addresses accept only 5173;
  // 172.15 and 172.32 bound the 172.16 to 172.31 range. The https scheme, a trailing slash, port
  // 51730, three- or five-part addresses, and origins that merely contain an allowed one are all
  // refused, so the whole string must match.
  const Case cases[] = {
      {"http://127.0.0.1:5173", true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:5174", true},
      {"http://localhost:5174", true},
      {"http://192.168.1.20:5173", true},
      {"http://10.0.0.7:5173", true},
      {"http://172.16.0.1:5173", true},
      {"http://172.31.255.1:5173", true},
      {"http://172.32.0.5:5173", false},
      {"http://172.15.0.5:5173", false},
      {"http://192.168.1.20:5174", false},
      {"http://localhost:5175", false},
      {"https://127.0.0.1:5173", false},
      {"http://127.0.0.1:5173/", false},
      {"http://192.168.1.20:51730", false},
      {"http://192.168.1:5173", false},
      {"http://10.0.0.7.8:5173", false},
      {"http://evil.example/?http://192.168.1.2:5173", false},
      {"http://192.168.1.2:5173.evil.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_origin(c.origin), c.allowed) << c.origin;
}

TEST_F(ApiApp, CrossOriginHeadersOverHttp) {
  HttpServerOptions options;
  // A 1 KiB body limit lets the final 4096-byte POST trigger the server's own 413 refusal.
  options.max_body_bytes = 1024;
  RunningApp running(settings_for("pos"), dist(), options);
  auto c = running.client();

  // Preflight from an allowed origin: the requested method and headers are echoed.
  auto preflight = c.Options("/api/sales/", {{"Origin", "http://172.31.255.1:5173"},
                                             {"Access-Control-Request-Method", "PATCH"},
                                             {"Access-Control-Request-Headers", "authorization,content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://172.31.255.1:5173");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"), "PATCH");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization,content-type");
  EXPECT_EQ(preflight->get_header_value("Vary"), "Origin");

  // One origin lies just outside 172.16 to 172.31; the other is a private address on 5174, a port
  // allowed only for loopback.
  for (const std::string refused : {"http://172.32.0.5:5173", "http://192.168.0.9:5174"}) {
    SCOPED_TRACE(refused);
    auto denied = c.Options("/health", {{"Origin", refused}, {"Access-Control-Request-Method", "GET"}});
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 400);
    EXPECT_EQ(denied->body, "Disallowed CORS origin");
    EXPECT_FALSE(denied->has_header("Access-Control-Allow-Origin"));

    // A plain GET from a refused origin is still served normally; only the Access-Control- headers
    // are withheld, so a browser will not expose the response to the page.
    auto simple = c.Get("/health", {{"Origin", refused}});
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->status, 200);
    for (const auto& [name, value] : simple->headers) {
      // rfind with position 0 is a starts-with test, so no header name may begin with
      // Access-Control-.
      EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;
    }
  }

  // An actual request from an allowed origin, also when it fails.
  for (const std::string path : {"/health", "/api/nothing"}) {
    SCOPED_TRACE(path);
    // /api/nothing is a failing request, and it must still carry the same CORS headers, including
    // Retry-After being exposed.
    auto res = c.Get(path, {{"Origin", "http://localhost:5173"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"), "Retry-After");
    EXPECT_EQ(res->get_header_value("Vary"), "Origin");
  }
  // The server's own refusal of an oversized body is readable by the page too.
  auto big = c.Post("/api/sales/", {{"Origin", "http://localhost:5173"}}, std::string(4096, 'x'), "application/json");
  ASSERT_TRUE(big);
  // 4096 exceeds the 1024-byte limit, and even this early refusal carries the allowed origin.
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
}

}  // namespace
}  // namespace tikro::api
