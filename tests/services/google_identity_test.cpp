// Google's ID token as the sign-in checks it: the claim rules one by one, the
// RS256 signature by kid against the published certificates, the limits of
// the certificate fetch, and the desktop client file.
#include "backend/services/google_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/encoding.hpp"
#include "tests/support/google_stand_in.hpp"
#include "tests/support/scripted_http_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::GoogleStandIn;
using testing::kStandInClientId;

// The nonce every check expects; good_claims puts it in the claims, and the cases change it to
// show it must match exactly.
const std::string kIdentityNonce(40, 'n');

// Applies the claim rules alone, with no signature, against the current time; an empty string
// means accepted, otherwise the refusal reason is returned.
std::string claims_failure(const json& claims) {
  try {
    checked_google_claims(claims, kStandInClientId, kIdentityNonce, core::utc_now());
    return "";
  } catch (const OAuthFailure& failure) {
    return failure.reason();
  }
}

TEST(GoogleIdentityTest, EveryClaimRuleRefusesItsBreach) {
  // Seconds since the epoch, the unit of the exp and iat claims.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(core::utc_now().time_since_epoch()).count();
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // Each case changes one claim of a good set. The issuer may be the https URL or the bare host
  // only; aud must be a string equal to the client id; azp may be absent but not different; exp
  // must be a number later than now; iat must be present and at most 30 seconds ahead; the nonce
  // must match exactly; email_verified must be boolean true; sub and email must be non-empty
  // strings.
  const Case cases[] = {
      {"the good claims", [](json&) {}, true},
      {"the bare issuer", [](json& c) { c["iss"] = "accounts.google.com"; }, true},
      {"another issuer", [](json& c) { c["iss"] = "https://accounts.google.com.evil"; }, false},
      {"http issuer", [](json& c) { c["iss"] = "http://accounts.google.com"; }, false},
      {"no issuer", [](json& c) { c.erase("iss"); }, false},
      {"another audience", [](json& c) { c["aud"] = "other.apps.googleusercontent.com"; }, false},
      {"audience as a list", [](json& c) { c["aud"] = json::array({kStandInClientId}); }, false},
      {"no azp", [](json& c) { c.erase("azp"); }, true},
      {"another azp", [](json& c) { c["azp"] = "other.apps.googleusercontent.com"; }, false},
      {"expired", [now](json& c) { c["exp"] = now - 1; }, false},
      {"expiring now", [now](json& c) { c["exp"] = now; }, false},
      {"exp as text", [now](json& c) { c["exp"] = std::to_string(now + 600); }, false},
      {"issued 30 s ahead", [now](json& c) { c["iat"] = now + 30; }, true},
      {"issued 31 s ahead", [now](json& c) { c["iat"] = now + 31; }, false},
      {"no iat", [](json& c) { c.erase("iat"); }, false},
      {"another nonce", [](json& c) { c["nonce"] = std::string(40, 'm'); }, false},
      {"a nonce prefix", [](json& c) { c["nonce"] = std::string(39, 'n'); }, false},
      {"no nonce", [](json& c) { c.erase("nonce"); }, false},
      {"email not verified", [](json& c) { c["email_verified"] = false; }, false},
      {"email_verified as text", [](json& c) { c["email_verified"] = "true"; }, false},
      {"email_verified as 1", [](json& c) { c["email_verified"] = 1; }, false},
      {"empty sub", [](json& c) { c["sub"] = ""; }, false},
      {"numeric sub", [](json& c) { c["sub"] = 12345; }, false},
      {"empty email", [](json& c) { c["email"] = ""; }, false},
      {"no email", [](json& c) { c.erase("email"); }, false},
  };
  for (const auto& c : cases) {
    json claims = GoogleStandIn::good_claims(kIdentityNonce);
    c.change(claims);
    // Any rule that refuses gives the single reason google_identity_invalid.
    EXPECT_EQ(claims_failure(claims), c.accepted ? "" : "google_identity_invalid") << c.name;
  }
}

class GoogleTokenTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the folder, the authority writing into it, the Google
  // endpoints it signs, then the HTTP client trusting its CA file. Reordering them would use a
  // member before it is built.
  testing::TempDir dir_;
  testing::TestCertificateAuthority authority_{dir_.path()};
  GoogleStandIn google_{authority_};
  std::shared_ptr<core::HttpClient> http_ =
      std::make_shared<core::CurlHttpClient>(core::CurlHttpClientOptions{authority_.ca_file()});

  // Full verification: fetch the certificates, check the signature by kid, then the claims; ""
  // means the token passed.
  std::string failure_of(const std::string& token) {
    try {
      verify_google_id_token(token, kStandInClientId, kIdentityNonce, *http_, google_.endpoints().certificates);
      return "";
    } catch (const OAuthFailure& failure) {
      return failure.reason();
    }
  }
};

TEST_F(GoogleTokenTest, OnlyATokenSignedByThePublishedKeyOfItsKidPasses) {
  const json claims = GoogleStandIn::good_claims(kIdentityNonce);
  const auto identity =
      verify_google_id_token(google_.sign(claims), kStandInClientId, kIdentityNonce, *http_, google_.endpoints().certificates);
  EXPECT_EQ(identity.sub, "google-sub-1");
  EXPECT_EQ(identity.email, "dueno@example.com");

  const std::string good = google_.sign(claims);
  std::string tampered = good;
  // Flips one bit of the fifth character after the first dot, inside the claims part, so the
  // signature no longer matches.
  tampered[good.find('.') + 5] ^= 0x01;
  const std::string other_claims = core::base64url_encode(GoogleStandIn::good_claims(kIdentityNonce, "otro@example.com").dump(), false);
  // The header and signature of a good token around different claims.
  const std::string swapped = good.substr(0, good.find('.') + 1) + other_claims + good.substr(good.rfind('.'));
  // Names the published kid with alg none and an empty signature part.
  const std::string unsigned_token = core::base64url_encode(R"({"alg":"none","kid":"stand-in-key-1"})", false) + "." +
                                     core::base64url_encode(claims.dump(), false) + ".";
  struct Case {
    std::string name;
    std::string token;
  };
  const Case cases[] = {
      {"a foreign key under the published kid", google_.sign(claims, GoogleStandIn::kKid, true)},
      {"an unknown kid", google_.sign(claims, "unknown-kid")},
      {"claims swapped under the signature", swapped},
      {"a changed byte", tampered},
      {"alg none", unsigned_token},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"not a token", "abc"},
  };
  // Every forged or malformed token gets the same reason as a claim breach.
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.token), "google_identity_invalid") << c.name;
}

TEST_F(GoogleTokenTest, CertificatesThatCannotBeFetchedWithinTheLimitsAreUnavailable) {
  const std::string token = google_.sign(GoogleStandIn::good_claims(kIdentityNonce));
  struct Case {
    std::string name;
    testing::PeerAnswer answer;
  };
  const Case cases[] = {
      {"an error status", testing::PeerAnswer(500, "{}")},
      {"a document over 256 KiB", testing::PeerAnswer(200, "{\"k\":\"" + std::string(kLargestCertificateDocument, 'x') + "\"}")},
      {"not an object", testing::PeerAnswer(200, "[]")},
  };
  for (const auto& c : cases) {
    // Sets the certificate endpoint's answer for the next fetch.
    google_.answer(GoogleStandIn::kCertsPath, c.answer);
    // Fetch failures have their own reason, distinct from google_identity_invalid.
    EXPECT_EQ(failure_of(token), "google_certificates_unavailable") << c.name;
  }
}

TEST(GoogleCertificatesTest, TransportErrorsAreTriedThreeTimes) {
  // Answers requests in the pushed order, failures included, and records each request sent.
  auto http = std::make_shared<testing::ScriptedHttpClient>();
  http->push_failure(core::HttpFailure::connect_failed);
  http->push_failure(core::HttpFailure::timed_out);
  http->push(200, R"({"k":"pem"})");
  // Two transport failures and then a success: the third attempt's object is returned.
  EXPECT_EQ(fetch_google_certificates(*http, "https://certs.example/"), (json{{"k", "pem"}}));
  const auto sent = http->requests();
  ASSERT_EQ(sent.size(), 3u);
  // Each request carries a ten-second timeout and does not follow redirects.
  EXPECT_EQ(sent[0].timeout, std::chrono::seconds(10));
  EXPECT_FALSE(sent[0].follow_redirects);

  auto failing = std::make_shared<testing::ScriptedHttpClient>();
  // Three transport failures in a row end in google_certificates_unavailable.
  for (int i = 0; i < 3; ++i) failing->push_failure(core::HttpFailure::connect_failed);
  try {
    fetch_google_certificates(*failing, "https://certs.example/");
    ADD_FAILURE() << "no failure";
  } catch (const OAuthFailure& failure) {
    EXPECT_EQ(failure.reason(), "google_certificates_unavailable");
  }
  // All three scripted failures were used.
  EXPECT_EQ(failing->pending(), 0u);
}

TEST(DesktopClientTest, TheFileWinsOverTheSettingsAndMustHaveGooglesForm) {
  testing::TempDir dir;
  const auto file = dir / "google-desktop.json";
  // With no file and empty settings the id is empty.
  EXPECT_EQ(desktop_client(file, "", "").id, "");  // nothing configured: no client built in
  // With no file, the settings are used.
  EXPECT_EQ(desktop_client(file, "set.apps.googleusercontent.com", "s").secret, "s");

  struct Case {
    std::string content;
    std::string id;  // empty: refused
  };
  // A file that parses wins over the settings and its installed.client_id is used. Refused are a
  // client id outside apps.googleusercontent.com, a non-string secret, any key beside installed, a
  // web client alone, a non-object and text that is not JSON. The second case shows that bytes
  // before the object are tolerated.
  const Case cases[] = {
      {R"({"installed":{"client_id":"f.apps.googleusercontent.com","client_secret":"x"}})", "f.apps.googleusercontent.com"},
      {"\xEF\xBB\xBF" R"({"installed":{"client_id":"f.apps.googleusercontent.com"}})", "f.apps.googleusercontent.com"},
      {R"({"installed":{"client_id":"f.example.com"}})", ""},
      {R"({"installed":{"client_id":"f.apps.googleusercontent.com","client_secret":5}})", ""},
      {R"({"installed":{"client_id":"f.apps.googleusercontent.com"},"web":{}})", ""},
      {R"({"web":{"client_id":"f.apps.googleusercontent.com"}})", ""},
      {R"([1])", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    // Truncates and rewrites the file for each case.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    std::string id;
    try {
      id = desktop_client(file, "set.apps.googleusercontent.com", "s").id;
    } catch (const OAuthFailure& failure) {
      // A refused file throws instead of falling back to the settings, so id stays empty.
      EXPECT_EQ(failure.reason(), "desktop_client_configuration_invalid");
    }
    EXPECT_EQ(id, c.id) << c.content;
  }
}

}  // namespace
}  // namespace tikro::services
