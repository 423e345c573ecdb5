#pragma once
// Google's OAuth 2.0 side on loopback, over TLS with the test authority:
// a token endpoint that hands out the ID token a test chose, and a
// certificates endpoint that publishes the signing certificate of an RSA key
// made at test time ({kid: PEM}). sign() makes RS256 ID tokens with that key,
// or with another key for a token that must not verify.
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/services/google_identity.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/test_tls.hpp"

namespace tikro::testing {

inline constexpr const char* kStandInClientId = "1234-stand-in.apps.googleusercontent.com";

// The decoded query parameters of a URL (the consent page the browser is sent to).
std::map<std::string, std::string> url_parameters(const std::string& url);

class GoogleStandIn : public FakePeer {
 public:
  static constexpr const char* kTokenPath = "/token";
  static constexpr const char* kCertsPath = "/oauth2/v1/certs";
  static constexpr const char* kKid = "stand-in-key-1";

  explicit GoogleStandIn(const TestCertificateAuthority& authority);
  ~GoogleStandIn();

  services::GoogleEndpoints endpoints() const;

  // An RS256 token of the claims under `kid`; a foreign key when `foreign`.
  std::string sign(const nlohmann::json& claims, const std::string& kid = kKid, bool foreign = false) const;
  // Claims that pass every rule for the client and nonce at the current time.
  static nlohmann::json good_claims(const std::string& nonce, const std::string& email = "dueno@example.com",
                                    const std::string& sub = "google-sub-1");
  // The token endpoint answers {"id_token": token}.
  void issue(const std::string& id_token);

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace tikro::testing
