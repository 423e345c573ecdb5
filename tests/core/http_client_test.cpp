// The outgoing HTTP client against scripted peers on loopback, over plain
// HTTP and TLS with a certificate authority made for the test.
#include "backend/core/http_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "backend/core/url.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace tikro::core {
namespace {

using testing::FakePeer;
using testing::PeerAnswer;
using testing::EnvGuard;
using testing::TempDir;
using testing::TestCertificateAuthority;

// Every test starts from this request, which sets only the address and both time limits; the
// overall limit is non-zero, and the malformed-request test shows that a zero limit is refused.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = std::chrono::seconds(5);
  request.timeout = std::chrono::seconds(10);
  return request;
}

// The HttpFailure is taken from HttpTransportError, and any other exception passes through
// unchanged. A send that succeeds becomes a logic_error, so a test that expects a failure cannot
// pass silently.
HttpFailure failure_of(HttpClient& client, const HttpRequest& request) {
  try {
    client.send(request);
  } catch (const HttpTransportError& e) {
    return e.failure();
  }
  throw std::logic_error("the call did not fail");
}

// Members are built in declaration order, and that order is needed here. The authority writes into
// dir_, and client_ then trusts only that authority's file. Moving a member above the one it uses
// would build it from an uninitialized member.
class HttpClientTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TestCertificateAuthority ca_{dir_.path()};
  CurlHttpClient client_{CurlHttpClientOptions{ca_.ca_file()}};
};

TEST_F(HttpClientTest, AnswersOfEveryStatusComeBackWithTheirHeadersAndBody) {
  struct Case {
    int status;
    std::string body;
    bool ok;
  };
  // Two successes and two errors. Statuses 404 and 500 still return a response instead of
  // throwing, and ok() follows the status alone, whether or not a body came back.
  const Case cases[] = {{200, R"({"a":1})", true}, {201, "", true}, {404, "missing", false}, {500, "<html>", false}};
  FakePeer peer;
  for (const auto& c : cases) {
    peer.answer("/thing", {c.status, c.body, "text/plain", {{"X-Trace", "abc"}}});
    auto response = client_.send(get(peer.base_url() + "/thing?x=1"));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.ok(), c.ok);
    // The header is stored as "X-Trace" and asked for as "x-TRACE", so header names must match
    // regardless of case.
    EXPECT_EQ(response.header("x-TRACE"), "abc");
    EXPECT_EQ(response.header("content-type"), "text/plain");
  }
}

TEST_F(HttpClientTest, RedirectsAreReturnedUnlessTheCallerFollowsThem) {
  FakePeer peer;
  peer.answer("/old", {302, "", "text/html", {{"Location", "/new"}}});
  peer.answer("/new", {200, "arrived"});

  // Without follow_redirects the 302 itself is the result, its Location header is readable, and
  // /new receives nothing.
  auto kept = client_.send(get(peer.base_url() + "/old"));
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("location"), "/new");
  EXPECT_TRUE(peer.requests_to("/new").empty());

  auto request = get(peer.base_url() + "/old");
  request.follow_redirects = true;
  auto followed = client_.send(request);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  // Only the final answer's headers are kept.
  EXPECT_FALSE(followed.header("location").has_value());
}

// A plain http address with require_https fails as https_required.
TEST_F(HttpClientTest, HttpsRequiredRefusesPlainHttpEvenBehindARedirect) {
  FakePeer plain;
  plain.answer("/x", {200, "plain"});
  auto request = get(plain.base_url() + "/x");
  request.require_https = true;
  EXPECT_EQ(failure_of(client_, request), HttpFailure::https_required);

  // The TLS peer redirects to the plain one. The check is made again for the redirect target, so
  // the plain peer records no request while the TLS peer records exactly one.
  auto cert = ca_.issue("server");
  FakePeer secure(FakePeer::Tls{cert.cert_file, cert.key_file});
  secure.answer("/hop", {302, "", "text/html", {{"Location", plain.base_url() + "/x"}}});
  auto hop = get(secure.base_url() + "/hop");
  hop.require_https = true;
  hop.follow_redirects = true;
  EXPECT_EQ(failure_of(client_, hop), HttpFailure::https_required);
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(secure.requests_to("/hop").size(), 1u);
}

// Each case builds its own client with its own trusted authority file, instead of using the
// fixture's client_.
TEST_F(HttpClientTest, CertificatesAreAlwaysVerified) {
  TempDir other_dir;
  TestCertificateAuthority stranger(other_dir.path(), "stranger");
  struct Case {
    const char* what;
    testing::ServerCertificate cert;
    bool use_localhost;
    std::filesystem::path trusted;
    bool accepted;
  };
  const Case cases[] = {
      {"issued for 127.0.0.1", ca_.issue("good"), false, ca_.ca_file(), true},
      {"issued for localhost", ca_.issue("good-name"), true, ca_.ca_file(), true},
      {"issued for another host", ca_.issue("elsewhere", {"peer.example"}), false, ca_.ca_file(), false},
      {"issued by an untrusted authority", stranger.issue("foreign"), false, ca_.ca_file(), false},
      {"test authority not in the system bundle", ca_.issue("system"), false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePeer peer(FakePeer::Tls{c.cert.cert_file, c.cert.key_file});
    peer.answer("/ok", {200, "secret data"});
    CurlHttpClient client(CurlHttpClientOptions{c.trusted});
    // The localhost address makes the certificate be checked against a host name instead of the IP
    // address 127.0.0.1.
    auto request = get((c.use_localhost ? peer.localhost_url() : peer.base_url()) + "/ok");
    request.require_https = true;
    if (c.accepted) {
      EXPECT_EQ(client.send(request).body, "secret data");
    } else {
      // A refused certificate fails as tls_failed, and the peer records no request, so nothing of
      // the request reached it.
      EXPECT_EQ(failure_of(client, request), HttpFailure::tls_failed);
      EXPECT_TRUE(peer.requests().empty());
    }
  }
}

TEST_F(HttpClientTest, APeerThatDoesNotAnswerInTimeIsATimeOut) {
  FakePeer peer;
  // The trailing true holds the answer back, so the peer does not reply; the 300 ms overall limit
  // then expires first.
  peer.answer("/slow", {200, "late", "text/plain", {}, true});
  auto request = get(peer.base_url() + "/slow");
  request.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(failure_of(client_, request), HttpFailure::timed_out);
  // The held answer is released only after the client has given up.
  peer.release_held();
}

TEST_F(HttpClientTest, ARefusedConnectionIsAConnectFailure) {
  int port;
  {
    FakePeer gone;
    port = gone.port();
  }
  EXPECT_EQ(failure_of(client_, get("http://127.0.0.1:" + std::to_string(port) + "/")), HttpFailure::connect_failed);
}

TEST_F(HttpClientTest, AnswersOverTheSizeLimitAreRefused) {
  FakePeer peer;
  peer.answer("/big", {200, std::string(1000, 'x'), "text/plain"});
  auto request = get(peer.base_url() + "/big");
  // The limit is inclusive: a 1000-byte body passes with a limit of 1000 and fails with a limit of
  // 999.
  request.max_response_bytes = 1000;
  EXPECT_EQ(client_.send(request).body.size(), 1000u);
  request.max_response_bytes = 999;
  EXPECT_EQ(failure_of(client_, request), HttpFailure::too_large);

  // Also when the body is handed over in chunks.
  std::size_t seen = 0;
  // The limit also applies when a receiver takes the body, and the receiver is handed at most 999
  // bytes before the failure.
  request.on_body_chunk = [&](std::string_view chunk) {
    seen += chunk.size();
    return true;
  };
  EXPECT_EQ(failure_of(client_, request), HttpFailure::too_large);
  EXPECT_LE(seen, 999u);
}

TEST_F(HttpClientTest, AStreamedBodyGoesToTheReceiverWhichMayStopIt) {
  std::string payload(300'000, '\0');
  // The i * 7 is cut to a char, so the bytes cycle through every value, including zero (i = 37
  // gives 259, stored as 3). Embedded zero bytes must therefore survive the streaming.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  FakePeer peer;
  peer.answer("/file", {200, payload, "application/octet-stream"});

  std::string received;
  auto request = get(peer.base_url() + "/file");
  request.on_body_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    return true;
  };
  auto response = client_.send(request);
  EXPECT_EQ(received, payload);
  // When a receiver is set, the chunks go only to it and response.body stays empty.
  EXPECT_TRUE(response.body.empty());

  request.on_body_chunk = [](std::string_view) { return false; };
  // A receiver returning false stops the transfer as aborted.
  EXPECT_EQ(failure_of(client_, request), HttpFailure::aborted);

  request.on_body_chunk = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
  // An exception from the receiver leaves send with its own type and is not turned into an
  // HttpTransportError.
  EXPECT_THROW(client_.send(request), std::runtime_error);
}

TEST_F(HttpClientTest, AUrlEncodedFormArrivesDecodedInOrder) {
  FakePeer peer;
  peer.answer("/form", {200, "ok"});
  HttpRequest request = get(peer.base_url() + "/form");
  request.method = "POST";
  // The values hold &, =, +, spaces, non-ASCII text and an empty string. The peer's decoded pairs
  // must equal them in the order given, so the encoding must escape every reserved byte and must
  // not reorder the pairs.
  request.body = UrlEncodedForm{{{"b", "x&y=z"}, {"a", "uno + dos"}, {"nombre", "Peña ñandú"}, {"empty", ""}}};
  EXPECT_EQ(client_.send(request).status, 200);
  auto recorded = peer.requests_to("/form").at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.header("content-type"), "application/x-www-form-urlencoded");
  std::vector<std::pair<std::string, std::string>> expected{
      {"b", "x&y=z"}, {"a", "uno + dos"}, {"nombre", "Peña ñandú"}, {"empty", ""}};
  EXPECT_EQ(recorded.form, expected);
}

TEST_F(HttpClientTest, AMultipartFormStreamsItsFileAndKeepsThePartOrder) {
  std::string bytes(2'500'000, '\0');
  // 2.5 MB of varied bytes are written to a file on disk. The part then names it
  // "copia.tikrobackup", which differs from the file's own name.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 8));
  auto file = dir_ / "package.bin";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  FakePeer peer;
  peer.answer("/upload", {200, "{}"});
  HttpRequest request = get(peer.base_url() + "/upload");
  request.method = "POST";
  request.headers = {{"X-Token", "t0k"}};
  // The part names are out of alphabetical order ("z_first" before "a_last"), so any sorting of
  // the parts would show.
  request.body = MultipartForm{{MultipartPart::text("z_first", "1"),
                                MultipartPart::file_part("doc", file, "copia.tikrobackup", "application/octet-stream"),
                                MultipartPart::text("a_last", "último")}};
  EXPECT_EQ(client_.send(request).status, 200);

  auto recorded = peer.requests_to("/upload").at(0);
  EXPECT_EQ(recorded.header("x-token"), "t0k");
  ASSERT_EQ(recorded.parts.size(), 3u);
  EXPECT_EQ(recorded.parts[0].name, "z_first");
  EXPECT_EQ(recorded.parts[0].content, "1");
  EXPECT_EQ(recorded.parts[1].name, "doc");
  EXPECT_EQ(recorded.parts[1].file_name, "copia.tikrobackup");
  EXPECT_EQ(recorded.parts[1].content_type, "application/octet-stream");
  // EXPECT_TRUE is used instead of EXPECT_EQ, so a mismatch does not print two 2.5 MB strings.
  EXPECT_TRUE(recorded.parts[1].content == bytes);
  EXPECT_EQ(recorded.parts[2].name, "a_last");
  EXPECT_EQ(recorded.parts[2].content, "último");
}

TEST_F(HttpClientTest, AJsonBodyIsSentWithItsMethodAndType) {
  FakePeer peer;
  peer.answer("/item", {200, "{}"});
  HttpRequest request = get(peer.base_url() + "/item");
  request.method = "PUT";
  // set_json provides both the body and the application/json content type that the peer sees.
  request.set_json(R"({"k":"v"})");
  client_.send(request);
  auto recorded = peer.requests_to("/item").at(0);
  EXPECT_EQ(recorded.method, "PUT");
  EXPECT_EQ(recorded.body, R"({"k":"v"})");
  EXPECT_EQ(recorded.header("content-type"), "application/json");
}

TEST_F(HttpClientTest, MalformedRequestsAreRefusedBeforeAnythingIsSent) {
  FakePeer peer;
  peer.answer("/x", {200, "ok"});
  struct Case {
    const char* what;
    std::function<void(HttpRequest&)> spoil;
  };
  // Each case spoils one field of an otherwise good request: a line break in a header value, a
  // blank in a header name, a blank in the method, a file scheme, a missing scheme, an unescaped
  // space in the path, a zero overall limit, and a form file that does not exist.
  const Case cases[] = {
      {"header value with a line break", [](HttpRequest& r) { r.headers = {{"X-A", "v\r\nX-Injected: 1"}}; }},
      {"header name with a blank", [](HttpRequest& r) { r.headers = {{"X A", "v"}}; }},
      {"method with a blank", [](HttpRequest& r) { r.method = "GE T"; }},
      {"file address", [](HttpRequest& r) { r.url = "file:///etc/passwd"; }},
      {"not an address", [](HttpRequest& r) { r.url = "127.0.0.1/x"; }},
      {"address with a blank", [&](HttpRequest& r) { r.url = peer.base_url() + "/x y"; }},
      {"no time limit", [](HttpRequest& r) { r.timeout = std::chrono::milliseconds(0); }},
      {"form file missing",
       [](HttpRequest& r) {
         r.method = "POST";
         r.body = MultipartForm{{MultipartPart::file_part("f", "/nonexistent/file", "f", "")}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = get(peer.base_url() + "/x");
    c.spoil(request);
    EXPECT_EQ(failure_of(client_, request), HttpFailure::invalid_request);
  }
  // The peer is still empty after every case, so each check happens before a connection is made.
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpClientTest, ProxiesFromTheEnvironmentAreSkippedWhenTheCallerSaysSo) {
  FakePeer target;
  target.answer("/x", {200, "direct"});
  // A proxy is asked for the whole address.
  FakePeer proxy;
  // The proxy is scripted under the target's full address, because it receives the absolute
  // address as the request target.
  proxy.answer(target.base_url() + "/x", {200, "through the proxy"});
  EnvGuard env;
  // Both spellings of no_proxy are unset, so the loopback target is not exempted from the proxy.
  env.set("http_proxy", proxy.base_url());
  env.unset("no_proxy");
  env.unset("NO_PROXY");

  auto request = get(target.base_url() + "/x");
  EXPECT_EQ(client_.send(request).body, "through the proxy");
  request.ignore_environment_proxy = true;
  EXPECT_EQ(client_.send(request).body, "direct");
  // The target saw only the second send, which went direct because ignore_environment_proxy was
  // set.
  EXPECT_EQ(target.requests().size(), 1u);
}

TEST(UrlTest, SchemeAndHostOfAbsoluteAddressesOnly) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  // parse_url lowercases both the scheme and the host, drops the port and strips the brackets
  // around an IPv6 host. It gives nothing for an empty host, a host with only a port, a missing
  // scheme, a relative path, a space or an empty string.
  const Case cases[] = {
      {"https://Downloads.Example.com/a/update.json", std::pair{"https", "downloads.example.com"}},
      {"HTTP://127.0.0.1:8011/health", std::pair{"http", "127.0.0.1"}},
      {"https://[::1]:9/x", std::pair{"https", "::1"}},
      {"https://", std::nullopt},
      {"https://:443/x", std::nullopt},
      {"downloads.example.com/update.json", std::nullopt},
      {"/relative/path", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = parse_url(c.url);
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    if (parts) {
      EXPECT_EQ(parts->scheme, c.parts->first);
      EXPECT_EQ(parts->host, c.parts->second);
    }
  }
}

TEST(UrlTest, EncodingLeavesOnlyUnreservedBytes) {
  EXPECT_EQ(url_encode("aZ09-._~"), "aZ09-._~");
  // Every byte outside A–Z, a–z, 0–9 and -._~ becomes an uppercase %XX. That includes '/' and both
  // UTF-8 bytes of ñ (%C3%B1), and a space becomes %20, not '+'.
  EXPECT_EQ(url_encode("a b&c=d/ñ"), "a%20b%26c%3Dd%2F%C3%B1");
  // url_encode_form encodes each key and value separately, then joins them as key=value with & in
  // the order given.
  EXPECT_EQ(url_encode_form({{"canal", "x y"}, {"acción", "ok&más"}}), "canal=x%20y&acci%C3%B3n=ok%26m%C3%A1s");
}

}  // namespace
}  // namespace tikro::core
