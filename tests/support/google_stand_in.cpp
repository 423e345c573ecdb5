/*
 * Plays Google's OAuth endpoints over TLS. It publishes one self-signed certificate for a fresh
 * RSA key under a fixed kid at the certs path, signs RS256 ID tokens from JSON claims, and scripts
 * the token path to return a chosen token. A second, unpublished key lets tests sign tokens that
 * no published certificate verifies. url_parameters decodes the query of a redirect URL so tests
 * can check it.
 */
#include "tests/support/google_stand_in.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "backend/core/clock.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/url.hpp"

namespace tikro::testing {
namespace {

void signing_check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("google stand-in: ") + what);
}

EVP_PKEY* rsa_signing_key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  signing_check(key != nullptr, "RSA key");
  return key;
}

std::string self_signed_pem(EVP_PKEY* key) {
  X509* cert = X509_new();
  signing_check(cert != nullptr, "certificate");
  // The version value 2 means an X.509 v3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  // Valid from one hour before the current system time until 24 hours after it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("stand-in signer"), -1,
                             -1, 0);
  // Issuer equals subject, so the certificate is signed by the same key it carries.
  X509_set_issuer_name(cert, name);
  signing_check(X509_sign(cert, key, EVP_sha256()) > 0, "self-signature");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

std::string rs256(EVP_PKEY* key, const std::string& input) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  signing_check(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
  std::size_t size = 0;
  // The first call, with a null buffer, only asks for the maximum signature size; the second signs
  // and sets the real size, which trims the string.
  EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string signature(size, '\0');
  signing_check(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1,
                "sign");
  EVP_MD_CTX_free(ctx);
  signature.resize(size);
  return signature;
}

}  // namespace

std::map<std::string, std::string> url_parameters(const std::string& url) {
  std::map<std::string, std::string> out;
  const auto question = url.find('?');
  if (question == std::string::npos) return out;
  std::string_view query = std::string_view(url).substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // Later duplicates overwrite earlier ones and a name without '=' maps to an empty string, so
    // "?a&b=x%2Fy" gives a = "" and b = "x/y".
    out[core::percent_decode(pair.substr(0, eq), true)] =
        eq == std::string_view::npos ? std::string() : core::percent_decode(pair.substr(eq + 1), true);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return out;
}

struct GoogleStandIn::Keys {
  EVP_PKEY* key = nullptr;
  EVP_PKEY* foreign = nullptr;
  ~Keys() {
    EVP_PKEY_free(key);
    EVP_PKEY_free(foreign);
  }
};

GoogleStandIn::GoogleStandIn(const TestCertificateAuthority& authority)
    : FakePeer([&] {
        auto cert = authority.issue("google-stand-in");
        return FakePeer::Tls{cert.cert_file, cert.key_file};
      }()),
      keys_(std::make_unique<Keys>()) {
  keys_->key = rsa_signing_key();
  keys_->foreign = rsa_signing_key();
  // Only the first key's certificate is served, under kKid; the foreign key is never published.
  answer(kCertsPath, PeerAnswer(200, nlohmann::json{{kKid, self_signed_pem(keys_->key)}}.dump()));
}

GoogleStandIn::~GoogleStandIn() = default;

services::GoogleEndpoints GoogleStandIn::endpoints() const {
  return {base_url() + "/o/oauth2/v2/auth", base_url() + kTokenPath, base_url() + kCertsPath};
}

std::string GoogleStandIn::sign(const nlohmann::json& claims, const std::string& kid, bool foreign) const {
  const nlohmann::json header{{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}};
  const std::string input =
      core::base64url_encode(header.dump(), false) + "." + core::base64url_encode(claims.dump(), false);
  // The signature covers header and payload, each base64url-encoded without padding and joined by
  // a dot, as a JWT requires.
  return input + "." + core::base64url_encode(rs256(foreign ? keys_->foreign : keys_->key, input), false);
}

nlohmann::json GoogleStandIn::good_claims(const std::string& nonce, const std::string& email, const std::string& sub) {
  // Uses the program clock, so under a FixedClock the token's iat is that fixed moment and exp
  // comes 600 seconds, ten minutes, later.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(core::utc_now().time_since_epoch()).count();
  return {{"iss", "https://accounts.google.com"},
          {"aud", kStandInClientId},
          {"azp", kStandInClientId},
          {"exp", now + 600},
          {"iat", now},
          {"nonce", nonce},
          {"email_verified", true},
          {"sub", sub},
          {"email", email}};
}

void GoogleStandIn::issue(const std::string& id_token) {
  // Each call replaces the token answer, so every later token request gets the last token issued.
  answer(kTokenPath, PeerAnswer(200, nlohmann::json{{"id_token", id_token}, {"token_type", "Bearer"}}.dump()));
}

}  // namespace tikro::testing
