// The cloud client against a fake cloud on loopback (plain and TLS) and, for
// time-outs, against a scripted transport.
#include "backend/services/nimbra_api_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/host_name.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/scripted_http_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace tikro::services {
namespace {

using testing::FakeCloud;
using testing::TempDir;

// A real curl client with no extra certificate authority, so TLS trusts only the system's
// authorities.
std::shared_ptr<core::HttpClient> plain_client() { return std::make_shared<core::CurlHttpClient>(); }

// The detail of the NimbraApiError the call raises, with its status.
template <typename Call>
std::pair<std::string, int> cloud_refusal(Call call) {
  // Only NimbraApiError is caught, and any other exception propagates. A call that returns
  // normally yields "<no error>" with status 0, so an expected detail fails with a readable
  // mismatch instead of a crash.
  try {
    call();
  } catch (const NimbraApiError& e) {
    return {e.detail(), e.status()};
  }
  return {"<no error>", 0};
}

// The client appends "/api" unless the base's last path segment is exactly "api". Trailing slashes
// on the base and a leading slash on the path are trimmed, so one slash joins each part. "/apis"
// and "/sub" show the match is on the whole segment, not a prefix.
TEST(NimbraApiClientTest, ApiAddressesJoinBaseApiAndPath) {
  struct Case {
    std::string base;
    std::string path;
    std::string url;
  };
  const Case cases[] = {
      {"https://cloud.example", "/tikro/health.php", "https://cloud.example/api/tikro/health.php"},
      {"https://cloud.example/", "/tikro/health.php", "https://cloud.example/api/tikro/health.php"},
      {"https://cloud.example/api", "/tikro/health.php", "https://cloud.example/api/tikro/health.php"},
      {"https://cloud.example/api///", "tikro/health.php", "https://cloud.example/api/tikro/health.php"},
      {"https://cloud.example/v2/api", "/tikro/backups/upload.php", "https://cloud.example/v2/api/tikro/backups/upload.php"},
      {"https://cloud.example/apis", "/tikro/health.php", "https://cloud.example/apis/api/tikro/health.php"},
      {"https://cloud.example/sub", "/tikro/health.php", "https://cloud.example/sub/api/tikro/health.php"},
  };
  for (const auto& c : cases) {
    // The second config field is the credential. It is empty here because only address building is
    // checked.
    NimbraApiClient client({c.base, ""}, plain_client());
    EXPECT_EQ(client.api_url(c.path), c.url) << c.base << " + " << c.path;
  }
}

TEST(NimbraApiClientTest, AnEmptyBaseIsNotConfiguredAndNothingIsSent) {
  auto scripted = std::make_shared<testing::ScriptedHttpClient>();
  // A base made only of slashes trims to empty and counts as no base at all.
  for (std::string base : {"", "/", "///"}) {
    NimbraApiClient client({base, "s"}, scripted);
    EXPECT_EQ(cloud_refusal([&] { client.ensure_configured(); }).first, "nimbra_api_not_configured");
    EXPECT_EQ(cloud_refusal([&] { client.check_connection(); }).first, "nimbra_api_not_configured");
    EXPECT_EQ(cloud_refusal([&] { client.upload_official_backup({}); }).first, "nimbra_api_not_configured");
  }
  // The scripted transport records every request it is given. An empty list shows that none of the
  // three calls reached the network.
  EXPECT_TRUE(scripted->requests().empty());
}

// The same fake cloud gets one health check with a credential and one without, and the requests
// are compared in the order they arrived.
TEST(NimbraApiClientTest, TheCredentialHeaderIsSentOnlyWhenSet) {
  FakeCloud cloud;
  NimbraApiClient with({cloud.cloud_url(), "install-credential"}, plain_client());
  NimbraApiClient without({cloud.cloud_url(), ""}, plain_client());
  with.check_connection();
  without.check_connection();
  auto seen = cloud.requests_to(FakeCloud::kHealthPath);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("X-TIKRO-CLIENT-SECRET"), "install-credential");
  EXPECT_FALSE(seen[1].header("X-TIKRO-CLIENT-SECRET").has_value());
  // auth_headers gives the same header map the requests carry. With an empty credential it is
  // empty, not a header holding an empty value.
  EXPECT_EQ(with.auth_headers(), (core::HttpFields{{"X-TIKRO-CLIENT-SECRET", "install-credential"}}));
  EXPECT_TRUE(without.auth_headers().empty());
}

// Any 200 succeeds. A non-empty "message" string is returned, and otherwise a fixed default text.
// A failing status throws with that status and a detail taken, in order, from a "detail" string, a
// non-empty "mensaje", then "message". A 404 "not_found" becomes a credential error that depends
// on whether a secret was set. With nothing readable the detail is "nimbra_api_unreachable".
TEST(NimbraApiClientTest, HealthAnswersBecomeAMessageOrADetail) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string secret;
    std::string outcome;  // the message, or the error detail when `fails`
    bool fails;
  };
  const Case cases[] = {
      {"200 with a message", 200, R"({"ok":true,"message":"Nimbra lista"})", "s", "Nimbra lista", false},
      {"200 with an empty message", 200, R"({"message":""})", "s", "Conexion activa con Nimbral", false},
      {"200 without a message", 200, R"({"ok":true})", "s", "Conexion activa con Nimbral", false},
      {"200 not JSON", 200, "pong", "s", "Conexion activa con Nimbral", false},
      {"200 JSON but not an object", 200, R"(["message"])", "s", "Conexion activa con Nimbral", false},
      {"404 not_found without credential", 404, R"({"detail":"not_found"})", "", "nimbra_tikro_client_secret_missing", true},
      {"404 not_found with credential", 404, R"({"detail":"not_found"})", "s", "nimbra_tikro_client_secret_invalid", true},
      {"404 other detail", 404, R"({"detail":"route_gone"})", "s", "route_gone", true},
      {"404 without detail", 404, "<html>no</html>", "s", "nimbra_api_unreachable", true},
      {"500 HTML", 500, "<html><body>Error</body></html>", "s", "nimbra_api_unreachable", true},
      {"400 mensaje", 400, R"({"mensaje":"Tienda bloqueada"})", "s", "Tienda bloqueada", true},
      {"400 message", 400, R"({"message":"Cuota agotada"})", "s", "Cuota agotada", true},
      {"400 detail before mensaje", 400, R"({"detail":"d","mensaje":"m","message":"x"})", "s", "d", true},
      {"400 detail not text", 400, R"({"detail":{"x":1},"mensaje":"m"})", "s", "m", true},
      {"400 empty mensaje", 400, R"({"mensaje":"","message":"x"})", "s", "x", true},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake cloud holds one scripted answer per path, replaced on each pass. This lets one
    // server serve every case.
    cloud.answer(FakeCloud::kHealthPath, {c.status, c.body});
    NimbraApiClient client({cloud.cloud_url(), c.secret}, plain_client());
    if (c.fails) {
      auto [detail, status] = cloud_refusal([&] { client.check_connection(); });
      EXPECT_EQ(detail, c.outcome);
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_EQ(client.check_connection(), c.outcome);
    }
  }
}

// health_payload returns the parsed body when it is a JSON object, and an empty object for any
// other JSON. The base already ends in "/api", which is not doubled.
TEST(NimbraApiClientTest, HealthPayloadIsTheAnswerObject) {
  FakeCloud cloud;
  cloud.answer(FakeCloud::kHealthPath, {200, R"({"ok":true,"version":"1"})"});
  NimbraApiClient client({cloud.cloud_url() + "/api", ""}, plain_client());
  EXPECT_EQ(client.health_payload(), nlohmann::json::parse(R"({"ok":true,"version":"1"})"));
  cloud.answer(FakeCloud::kHealthPath, {200, "[1,2]"});
  EXPECT_EQ(client.health_payload(), nlohmann::json::object());
}

TEST(NimbraApiClientTest, AnUnreachableCloudIsReportedAsSuchAndNotRetried) {
  // Starting and destroying a fake cloud leaves a loopback port with no listener, so the
  // connection is refused outright.
  int port;
  {
    FakeCloud gone;
    port = gone.port();
  }
  NimbraApiClient refused({"http://127.0.0.1:" + std::to_string(port), ""}, plain_client());
  EXPECT_EQ(cloud_refusal([&] { refused.check_connection(); }).first, "nimbra_api_unreachable");

  auto scripted = std::make_shared<testing::ScriptedHttpClient>();
  // The next send fails with a timeout instead of reaching any server.
  scripted->push_failure(core::HttpFailure::timed_out);
  NimbraApiClient slow({"https://cloud.example", ""}, scripted);
  EXPECT_EQ(cloud_refusal([&] { slow.check_connection(); }).first, "nimbra_api_unreachable");
  // A single recorded request shows the failure is not retried. The check itself is sent with an 8
  // second timeout.
  ASSERT_EQ(scripted->requests().size(), 1u);
  EXPECT_EQ(scripted->requests()[0].timeout, std::chrono::seconds(8));
  EXPECT_EQ(scripted->requests()[0].url, "https://cloud.example/api/tikro/health.php");
}

// The fake cloud serves a certificate issued by a test authority. The client given that
// authority's file connects. plain_client, which trusts only the system store, fails the handshake
// and reports the cloud as unreachable.
TEST(NimbraApiClientTest, HealthOverTlsTrustsTheConfiguredAuthorityOnly) {
  TempDir dir;
  testing::TestCertificateAuthority ca(dir.path());
  auto cert = ca.issue("cloud");
  FakeCloud cloud(FakeCloud::Tls{cert.cert_file, cert.key_file});
  NimbraApiClient trusting({cloud.cloud_url(), ""}, std::make_shared<core::CurlHttpClient>(
                                                         core::CurlHttpClientOptions{ca.ca_file()}));
  EXPECT_EQ(trusting.check_connection(), "Nimbra en linea");
  NimbraApiClient system_only({cloud.cloud_url(), ""}, plain_client());
  EXPECT_EQ(cloud_refusal([&] { system_only.check_connection(); }).first, "nimbra_api_unreachable");
}

// Each test gets a 70000-byte package file on disk, a fake cloud, and the package record from
// which the upload builds its form fields.
class NimbraUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.resize(70'000);
    // 13 is odd, so i * 13 + 7 modulo 256 runs through all 256 byte values before repeating. Any
    // byte that text handling drops, reorders or alters would change the content.
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i * 13 + 7);
    package_.path = dir_ / "tienda-store-001-2026-06-01-10-00-00.tikrobackup";
    std::ofstream(package_.path, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    package_.file_name = package_.path.filename().string();
    package_.store_code = "STORE-001";
    package_.store_name = "Tienda Peña";
    // The form sends this digest as given, without recomputing it from the file, which is why the
    // expected field is 64 'a' characters.
    package_.sha256 = std::string(64, 'a');
    // The size matches the bytes written, so the "size" field reads "70000".
    package_.size = static_cast<std::int64_t>(bytes_.size());
    package_.created_at = "2026-06-01T15:00:00Z";
  }

  TempDir dir_;
  std::string bytes_;
  OfficialBackupPackage package_;
  FakeCloud cloud_;
};

TEST_F(NimbraUploadTest, TheFormCarriesItsFieldsInOrderAndTheFileBytes) {
  cloud_.answer(FakeCloud::kUploadPath, {200, R"({"ok":true,"file_name":"stored.tikrobackup"})"});
  NimbraApiClient client({cloud_.cloud_url(), "install-credential"}, plain_client());
  auto answer = client.upload_official_backup(package_);
  EXPECT_EQ(answer.at("file_name"), "stored.tikrobackup");

  auto seen = cloud_.requests_to(FakeCloud::kUploadPath);
  ASSERT_EQ(seen.size(), 1u);
  const auto& request = seen[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("X-TIKRO-CLIENT-SECRET"), "install-credential");
  std::vector<std::pair<std::string, std::string>> fields;
  // Each part is reduced to its name and text. The file part's content is blanked so the order
  // check does not compare 70000 bytes.
  for (const auto& part : request.parts) fields.emplace_back(part.name, part.file_name.empty() ? part.content : "");
  // The order is the package fields, then this machine's host name and a fixed version, with the
  // file part last.
  std::vector<std::pair<std::string, std::string>> expected{
      {"store_code", "STORE-001"},
      {"store_name", "Tienda Peña"},
      {"file_name", package_.file_name},
      {"sha256", std::string(64, 'a')},
      {"size", "70000"},
      {"created_at", "2026-06-01T15:00:00Z"},
      {"device_name", core::host_name()},
      {"tikro_version", "brio"},
      {"backup_file", ""},
  };
  EXPECT_EQ(fields, expected);
  const auto* file = request.part("backup_file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->file_name, package_.file_name);
  EXPECT_EQ(file->content_type, "application/octet-stream");
  // EXPECT_TRUE on == keeps a mismatch from printing 70000 bytes of output.
  EXPECT_TRUE(file->content == bytes_);
}

// A failing status keeps that status and takes its detail from "detail" or "mensaje", falling back
// to "nimbra_backup_upload_rejected". A 200 whose body is not a JSON object becomes
// "nimbra_backup_response_invalid" and is reported with status 400, not 200.
TEST_F(NimbraUploadTest, RefusalsAndUnreadableAnswersBecomeDetailsWithTheStatus) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string detail;
    int error_status;
  };
  const Case cases[] = {
      {"500 with HTML", 500, "<html>fallo</html>", "nimbra_backup_upload_rejected", 500},
      {"400 with mensaje", 400, R"({"mensaje":"Archivo demasiado grande"})", "Archivo demasiado grande", 400},
      {"413 with detail", 413, R"({"detail":"backup_too_large"})", "backup_too_large", 413},
      {"200 not JSON", 200, "OK", "nimbra_backup_response_invalid", 400},
      {"200 JSON list", 200, "[]", "nimbra_backup_response_invalid", 400},
  };
  NimbraApiClient client({cloud_.cloud_url(), ""}, plain_client());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.answer(FakeCloud::kUploadPath, {c.status, c.body});
    // Counting requests before and after each call shows every failure is sent once and never
    // retried.
    auto before = cloud_.requests_to(FakeCloud::kUploadPath).size();
    auto [detail, status] = cloud_refusal([&] { client.upload_official_backup(package_); });
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(status, c.error_status);
    EXPECT_EQ(cloud_.requests_to(FakeCloud::kUploadPath).size(), before + 1) << "tried exactly once";
  }
}

TEST_F(NimbraUploadTest, AnUploadThatGetsNoAnswerIsUnreachable) {
  auto scripted = std::make_shared<testing::ScriptedHttpClient>();
  scripted->push_failure(core::HttpFailure::timed_out);
  NimbraApiClient client({"https://cloud.example/api", ""}, scripted);
  EXPECT_EQ(cloud_refusal([&] { client.upload_official_backup(package_); }).first, "nimbra_api_unreachable");
  ASSERT_EQ(scripted->requests().size(), 1u);
  // Uploads get 60 seconds, against the 8 of a health check. A base that already ends in "/api" is
  // used as is.
  EXPECT_EQ(scripted->requests()[0].timeout, std::chrono::seconds(60));
  EXPECT_EQ(scripted->requests()[0].url, "https://cloud.example/api/tikro/backups/upload.php");
}

}  // namespace
}  // namespace tikro::services
