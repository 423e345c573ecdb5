#pragma once
// Google's side of the assistant's sign-in: its OAuth 2.0 endpoints, the
// desktop OAuth client of this installation, and the check of the ID token
// that Google returns (RS256 signature by `kid` against Google's published
// signing certificates, then every claim).
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/http_client.hpp"

namespace tikro::services {

// A failure of the Google side of the sign-in, with a short reason.
class OAuthFailure : public std::runtime_error {
 public:
  explicit OAuthFailure(std::string reason) : std::runtime_error(reason), reason_(std::move(reason)) {}
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

struct GoogleEndpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  // {kid: PEM certificate}
  std::string certificates = "https://www.googleapis.com/oauth2/v1/certs";
};

inline constexpr std::string_view kGoogleClientIdSuffix = ".apps.googleusercontent.com";
inline constexpr std::size_t kLongestIdToken = 16'384;
inline constexpr std::size_t kLargestCertificateDocument = 262'144;

struct DesktopClient {
  std::string id;
  std::string secret;  // may be empty
};

// The desktop client from Google's installed-application file when `file`
// exists (OAuthFailure "desktop_client_configuration_invalid" when it breaks
// the form or cannot be read), else the configured pair (empty id: none).
DesktopClient desktop_client(const std::filesystem::path& file, std::string_view configured_id,
                             std::string_view configured_secret);
// Where that file lives: "TIKRO Brio/credentials/google-desktop.json" under
// the user's local application-data folder.
std::filesystem::path desktop_client_file();

struct GoogleIdentity {
  std::string sub;
  std::string email;
};

// The claim rules alone (the signature already checked): iss, aud, azp, exp,
// iat (at most 30 s ahead), nonce (constant time), email_verified exactly
// true, non-empty sub and email. OAuthFailure "google_identity_invalid".
GoogleIdentity checked_google_claims(const nlohmann::json& claims, std::string_view client_id, std::string_view nonce,
                                     core::UtcTime now);

// Google's signing certificates: GET with a 10-second limit, up to 3 tries
// on transport errors; an HTTP error status, a document over 256 KiB or one
// that is not a JSON object is OAuthFailure "google_certificates_unavailable".
nlohmann::json fetch_google_certificates(core::HttpClient& http, const std::string& url);

// The whole check of a raw ID token. The certificates are fetched only once
// the token's form is sound.
GoogleIdentity verify_google_id_token(std::string_view id_token, std::string_view client_id, std::string_view nonce,
                                      core::HttpClient& http, const std::string& certificates_url);

}  // namespace tikro::services
