// GET /api/system/update-status through real HTTP, with the manifest served
// over TLS by a loopback peer whose certificate comes from a test authority.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/system.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// A test authority issues the peer's certificate and the service's HTTP client is given that
// authority's file, so the manifest is fetched over verified TLS from loopback.
TEST(SystemUpdateRoutesTest, UpdateStatusChecksTheManifestAndHonoursForce) {
  testing::TempDir dir;
  testing::TestCertificateAuthority ca(dir.path());
  auto cert = ca.issue("downloads");
  testing::FakePeer downloads(testing::FakePeer::Tls{cert.cert_file, cert.key_file});
  // The manifest's version is above the service's current one, and its installer entry carries the
  // size that becomes total_bytes.
  json manifest{{"version", "0.1.1012"},
                {"mandatory", false},
                {"installer",
                 {{"path", "TIKRO-Brio-Setup-0.1.1012.exe"},
                  {"url", "https://downloads.example/TIKRO-Brio-Setup-0.1.1012.exe"},
                  {"sha256", std::string(64, 'b')},
                  {"size", 4096}}}};
  downloads.answer("/downloads/tikro-brio/update.json", {200, manifest.dump()});

  // The service gets a data folder, a program folder, the manifest URL, the running version and
  // the HTTP client, in that order.
  services::UpdateService updates(services::UpdateServiceConfig{
      dir / "data", dir / "program", downloads.base_url() + "/downloads/tikro-brio/update.json", "0.1.1011",
      std::make_shared<core::CurlHttpClient>(core::CurlHttpClientOptions{ca.ca_file()})});
  Router router;
  register_system_update_routes(router, updates);
  // RunningServer serves the router on a local port so the routes are reached through real HTTP.
  testing::RunningServer server(
      std::make_unique<HttpServer>([&router](const HttpRequest& request) { return router.dispatch(request); }));
  httplib::Client client("127.0.0.1", server.port());

  auto first = client.Get("/api/system/update-status");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto body = json::parse(first->body);
  EXPECT_EQ(body.at("current_version"), "0.1.1011");
  EXPECT_EQ(body.at("latest_version"), "0.1.1012");
  EXPECT_EQ(body.at("update_available"), true);
  EXPECT_EQ(body.at("mandatory"), false);
  EXPECT_EQ(body.at("total_bytes"), 4096);
  EXPECT_EQ(body.at("error"), nullptr);
  // The answer has exactly 14 fields and leaves out the manifest's installer and files entries.
  EXPECT_FALSE(body.contains("installer")) << "entries stay internal";
  EXPECT_FALSE(body.contains("files"));
  EXPECT_EQ(body.size(), 14u);
  // The manifest is fetched with cache-control no-cache.
  EXPECT_EQ(downloads.requests().at(0).header("cache-control"), "no-cache");

  // Both the plain and the forced request are answered without a second fetch, the forced one
  // because it comes within a minute of the last read.
  ASSERT_TRUE(client.Get("/api/system/update-status?force=false"));
  EXPECT_EQ(downloads.requests().size(), 1u) << "answered from the cache";
  ASSERT_TRUE(client.Get("/api/system/update-status?force=true"));
  EXPECT_EQ(downloads.requests().size(), 1u) << "forced within a minute of the last read: that read's answer";

  // force only accepts a boolean; any other text is 422.
  auto bad = client.Get("/api/system/update-status?force=maybe");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 422);
}

TEST(SystemUpdateRoutesTest, AFailedCheckIsStillAnsweredOk) {
  testing::TempDir dir;
  // A plain http manifest URL is refused by the service, yet the route still answers 200 and
  // reports the reason in the error field.
  services::UpdateService updates(services::UpdateServiceConfig{
      dir / "data", dir / "program", "http://downloads.example/update.json", "0.1.1011",
      std::make_shared<core::CurlHttpClient>()});
  Router router;
  register_system_update_routes(router, updates);
  testing::RunningServer server(
      std::make_unique<HttpServer>([&router](const HttpRequest& request) { return router.dispatch(request); }));
  httplib::Client client("127.0.0.1", server.port());
  auto answer = client.Get("/api/system/update-status");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body).at("error"), "update_url_must_use_https");
}

// Starting an update makes the counter download and run a program: another
// machine on the network is refused unless it brings the store
// administrator's token; this machine itself is answered.
TEST(SystemUpdateRoutesTest, OnlyThisMachineOrTheAdministratorStartsAnUpdate) {
  testing::TempDir dir;
  // With an empty manifest URL, starting an update reaches the service but finds nothing to apply.
  services::UpdateService updates(services::UpdateServiceConfig{
      dir / "data", dir / "program", "", "0.1.1011", std::make_shared<core::CurlHttpClient>()});
  Router router;
  register_system_update_routes(router, updates);
  struct Case {
    std::string peer;
    std::string authorization;
    int status;
    std::string detail;
  };
  // Network peers without a token get 403, and so does the IPv4-mapped loopback form; a token that
  // does not verify gets 401 instead.
  const Case refused[] = {
      {"192.168.1.50", "", 403, "update_start_not_allowed"},
      {"10.0.0.7", "", 403, "update_start_not_allowed"},
      {"::ffff:127.0.0.1", "", 403, "update_start_not_allowed"},
      {"192.168.1.50", "Bearer not-a-token", 401, ""},
  };
  for (const auto& c : refused) {
    // These requests go straight to the router so remote_addr can be set to any peer.
    HttpRequest request;
    request.method = "POST";
    request.path = "/api/system/update-system";
    request.remote_addr = c.peer;
    if (!c.authorization.empty()) request.headers.emplace("Authorization", c.authorization);
    auto answer = router.dispatch(request);
    EXPECT_EQ(answer.status, c.status) << c.peer;
    if (!c.detail.empty()) {
      EXPECT_EQ(json::parse(answer.body).at("detail"), c.detail) << c.peer;
    }
  }

  testing::RunningServer server(
      std::make_unique<HttpServer>([&router](const HttpRequest& request) { return router.dispatch(request); }));
  httplib::Client client("127.0.0.1", server.port());
  // From the real loopback client no token is needed; the answer is 200 with the missing-manifest
  // error and applying false.
  auto local = client.Post("/api/system/update-system");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
  EXPECT_EQ(json::parse(local->body).at("error"), "update_manifest_not_configured");
  EXPECT_EQ(json::parse(local->body).at("applying"), false);
}

}  // namespace
}  // namespace tikro::api
