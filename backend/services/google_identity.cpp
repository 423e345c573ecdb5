/*
 * Checks Google sign-in for a desktop client. desktop_client takes the client id and secret from
 * an installed-app JSON file, or from configured values when no file exists.
 * verify_google_id_token splits the ID token into its three base64url parts and requires an RS256
 * header with a kid. It fetches the certificate document, takes the kid's RSA key and verifies the
 * signature over header and payload. Only then does it pass the claims to checked_google_claims.
 * Every failure throws OAuthFailure with a short code.
 */
#include "backend/services/google_identity.hpp"

#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "backend/core/encoding.hpp"
#include "backend/core/paths.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono_literals;

constexpr auto kCertificateTimeout = 10s;
constexpr int kCertificateTries = 3;
// An iat up to 30 seconds after now is accepted, allowing for clocks that run slightly apart.
constexpr auto kIssuedAtLeeway = std::chrono::seconds(30);

// Every token or claim check ends here with the same code, whichever part failed.
[[noreturn]] void identity_invalid() { throw OAuthFailure("google_identity_invalid"); }

bool non_empty_text(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  return it != claims.end() && it->is_string() && !it->get<std::string>().empty();
}

// Seconds since the epoch of a numeric claim; nothing when it is not a number.
std::optional<double> numeric_claim(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

double claim_seconds_of(core::UtcTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The token's public key of `kid` from the {kid: PEM certificate} document.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> certificate_key(const nlohmann::json& certificates,
                                                                    const std::string& kid) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> none(nullptr, EVP_PKEY_free);
  auto it = certificates.find(kid);
  if (it == certificates.end() || !it->is_string()) return none;
  const std::string pem = it->get<std::string>();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return none;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return none;
  // X509_get_pubkey returns its own reference to the key, released by the returned pointer, while
  // the certificate is freed on leaving.
  return {X509_get_pubkey(cert.get()), EVP_PKEY_free};
}

bool rs256_valid(EVP_PKEY* key, std::string_view signed_part, std::string_view signature) {
  // Non-RSA keys are refused before any verification, so a certificate of another key type never
  // passes as RS256.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // One-shot SHA-256 verification; only a result of 1 counts, so a mismatch (0) and an error
  // (negative) both give false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

}  // namespace

std::filesystem::path desktop_client_file() {
  return core::user_application_folder() / "credentials" / "google-desktop.json";
}

DesktopClient desktop_client(const std::filesystem::path& file, std::string_view configured_id,
                             std::string_view configured_secret) {
  std::error_code error;
  // The error_code overload does not throw: a path whose existence cannot be checked counts as no
  // file, and the configured values are used. With an empty configured id, the result is an empty
  // client.
  if (!std::filesystem::exists(file, error)) {
    if (configured_id.empty()) return {};
    return {std::string(configured_id), std::string(configured_secret)};
  }
  const auto invalid = [] { return OAuthFailure("desktop_client_configuration_invalid"); };
  std::ifstream in(file, std::ios::binary);
  if (!in) throw invalid();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  // A UTF-8 byte order mark is stripped before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // Parsing without exceptions yields a discarded value for bad JSON, which fails the is_object
  // check and throws the configuration error.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  // A file with a web section is refused even if it also has an installed one.
  if (!parsed.is_object() || parsed.contains("web")) throw invalid();
  auto installed = parsed.find("installed");
  if (installed == parsed.end() || !installed->is_object()) throw invalid();
  auto id = installed->find("client_id");
  if (id == installed->end() || !id->is_string() || !id->get<std::string>().ends_with(kGoogleClientIdSuffix)) {
    throw invalid();
  }
  DesktopClient client{id->get<std::string>(), {}};
  // client_secret may be absent, leaving it empty, but when present it must be a string.
  if (auto secret = installed->find("client_secret"); secret != installed->end()) {
    if (!secret->is_string()) throw invalid();
    client.secret = secret->get<std::string>();
  }
  return client;
}

GoogleIdentity checked_google_claims(const nlohmann::json& claims, std::string_view client_id, std::string_view nonce,
                                     core::UtcTime now) {
  if (!claims.is_object()) identity_invalid();
  // The issuer is accepted with or without the https scheme.
  auto iss = claims.find("iss");
  if (iss == claims.end() || !iss->is_string() ||
      (*iss != "accounts.google.com" && *iss != "https://accounts.google.com")) {
    identity_invalid();
  }
  // aud must be a single string, so an array audience is refused; azp, when present, must equal
  // the client id as well.
  auto aud = claims.find("aud");
  if (aud == claims.end() || !aud->is_string() || aud->get<std::string>() != client_id) identity_invalid();
  if (auto azp = claims.find("azp"); azp != claims.end() && (!azp->is_string() || azp->get<std::string>() != client_id)) {
    identity_invalid();
  }
  // With now at 1000 seconds, exp 1000 is refused and 1001 accepted; iat 1030 passes and 1031
  // fails.
  const auto exp = numeric_claim(claims, "exp");
  if (!exp || !(*exp > claim_seconds_of(now))) identity_invalid();
  const auto iat = numeric_claim(claims, "iat");
  if (!iat || !(*iat <= claim_seconds_of(now + kIssuedAtLeeway))) identity_invalid();
  auto token_nonce = claims.find("nonce");
  if (token_nonce == claims.end() || !token_nonce->is_string() ||
      !core::constant_time_equals(token_nonce->get<std::string>(), nonce)) {
    identity_invalid();
  }
  auto verified = claims.find("email_verified");
  if (verified == claims.end() || !verified->is_boolean() || !verified->get<bool>()) identity_invalid();
  if (!non_empty_text(claims, "sub") || !non_empty_text(claims, "email")) identity_invalid();
  return {claims.at("sub").get<std::string>(), claims.at("email").get<std::string>()};
}

nlohmann::json fetch_google_certificates(core::HttpClient& http, const std::string& url) {
  core::HttpRequest request;
  request.url = url;
  request.connect_timeout = kCertificateTimeout;
  request.timeout = kCertificateTimeout;
  request.follow_redirects = false;
  request.max_response_bytes = kLargestCertificateDocument;
  const auto unavailable = [] { return OAuthFailure("google_certificates_unavailable"); };
  // Only transport errors other than too_large are retried, up to three attempts in all. A non-OK
  // status, an oversized body or a non-object document fails at once.
  for (int attempt = 1;; ++attempt) {
    core::HttpResponse response;
    try {
      response = http.send(request);
    } catch (const core::HttpTransportError& error) {
      if (error.failure() == core::HttpFailure::too_large || attempt == kCertificateTries) throw unavailable();
      continue;
    }
    if (!response.ok() || response.body.size() > kLargestCertificateDocument) throw unavailable();
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (!parsed.is_object()) throw unavailable();
    return parsed;
  }
}

GoogleIdentity verify_google_id_token(std::string_view id_token, std::string_view client_id, std::string_view nonce,
                                      core::HttpClient& http, const std::string& certificates_url) {
  // Exactly two dots are required. For "a.b.c", first is 1 and second is 3; "a.b" leaves second at
  // npos and "a.b.c.d" has a third dot, so both are refused.
  const auto first = id_token.find('.');
  const auto second = first == std::string_view::npos ? first : id_token.find('.', first + 1);
  if (second == std::string_view::npos || id_token.find('.', second + 1) != std::string_view::npos) identity_invalid();
  const auto header_text = core::base64url_decode(id_token.substr(0, first));
  const auto claims_text = core::base64url_decode(id_token.substr(first + 1, second - first - 1));
  const auto signature = core::base64url_decode(id_token.substr(second + 1));
  if (!header_text || !claims_text || !signature) identity_invalid();
  const auto header = nlohmann::json::parse(*header_text, nullptr, false);
  const auto claims = nlohmann::json::parse(*claims_text, nullptr, false);
  if (!header.is_object() || !claims.is_object()) identity_invalid();
  auto alg = header.find("alg");
  auto kid = header.find("kid");
  // alg is compared as JSON, so a non-string alg never equals RS256.
  if (alg == header.end() || *alg != "RS256" || kid == header.end() || !kid->is_string()) identity_invalid();

  const auto certificates = fetch_google_certificates(http, certificates_url);
  auto key = certificate_key(certificates, kid->get<std::string>());
  // The signed part is the header and payload as they appear in the token, up to the second dot.
  if (!key || !rs256_valid(key.get(), id_token.substr(0, second), *signature)) identity_invalid();
  // Claims are checked only after the signature holds, against the current UTC time.
  return checked_google_claims(claims, client_id, nonce, core::utc_now());
}

}  // namespace tikro::services
