/*
 * Creates a throw-away certificate authority with OpenSSL and issues server certificates signed by
 * it, writing each certificate and key as PEM files in the folder. The constructor makes a P-256
 * key and a self-signed certificate with serial 1 and CA extensions, then writes it to ca_file_.
 * Each issue() call makes a fresh key and a certificate signed with the authority's key, taking
 * serials from 2 upward through the counter kept in Keys. Every OpenSSL failure that is checked
 * becomes a std::runtime_error through check().
 */
#include "tests/support/test_tls.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tikro::testing {
namespace {

// These deleters let unique_ptr free keys and certificates on every exit, including when check()
// throws halfway through.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// Every error message is prefixed with "test certificate: ".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context names the issuer and the subject so that values such as "hash" and "keyid" can be
// computed from their keys; X509_add_ext stores its own copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Version value 2 means X.509 v3. The validity runs from one hour before now to seven days after.
// The subject holds only a CN, and the issuer and signature are left to the callers.
CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

// Writes exactly one object: the certificate when `cert` is non-null, otherwise the unencrypted
// private key. The file is closed before check() can throw.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  check(out != nullptr, "open output");
  bool ok = cert != nullptr ? PEM_write_X509(out, cert) == 1
                            : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(out);
  check(ok, "write PEM");
}

// Sixteen bytes hold an IPv6 address, the larger of the two forms.
bool is_ip(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

struct TestCertificateAuthority::Keys {
  KeyPtr key;
  CertPtr cert;
  // Mutable so the const issue() can advance it; serial 1 belongs to the authority itself.
  mutable long next_serial = 2;
};

TestCertificateAuthority::TestCertificateAuthority(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), ca_file_(folder_ / (name + ".pem")), keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_certificate(keys_->key.get(), "TIKRO test authority " + name, 1);
  X509* cert = keys_->cert.get();
  // Self-signed: the issuer is set to the certificate's own subject.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "hash" subject key identifier is what the issued certificates' "keyid" authority key
  // identifier points back to.
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "sign authority");
  write_pem(ca_file_, cert, nullptr);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

ServerCertificate TestCertificateAuthority::issue(const std::string& stem, const std::vector<std::string>& names) const {
  // The first name also becomes the certificate's CN.
  check(!names.empty(), "no names");
  KeyPtr key = new_key();
  CertPtr cert = new_certificate(key.get(), names.front(), keys_->next_serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string alt;
  for (const auto& entry : names) {
    if (!alt.empty()) alt += ",";
    alt += (is_ip(entry) ? "IP:" : "DNS:") + entry;
  }
  add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, alt.c_str());
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
  // Signing comes after all extensions are added, since the signature covers them.
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign server certificate");
  // The files are named `stem`.pem and `stem`.key; opening with "wb" overwrites any existing file
  // of the same name.
  ServerCertificate out{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
  write_pem(out.cert_file, cert.get(), nullptr);
  write_pem(out.key_file, nullptr, key.get());
  return out;
}

}  // namespace tikro::testing
