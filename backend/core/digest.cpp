/*
 * Computes SHA-256 and HMAC-SHA256 digests through OpenSSL and wipes secret text. Each digest is
 * written into a 32-byte string. Each function throws std::runtime_error when OpenSSL reports
 * failure or a length other than 32. Sha256Stream keeps one digest context from construction to
 * destruction: call update() any number of times, then call finish() once.
 */
#include "backend/core/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tikro::core {

std::string sha256(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &size, EVP_sha256(),
                 nullptr) != 1 ||
      size != out.size()) {
    throw std::runtime_error("sha256 failed");
  }
  return out;
}

// When the context cannot be made or started, it is freed here before throwing, because the
// destructor does not run for an object whose constructor threw.
Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    throw std::runtime_error("sha256 failed");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(std::string_view chunk) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), chunk.data(), chunk.size()) != 1) {
    throw std::runtime_error("sha256 failed");
  }
}

// EVP_DigestFinal_ex leaves the context finished, so more data or a second digest needs a new
// stream.
std::string Sha256Stream::finish() {
  std::string out(32, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
      size != out.size()) {
    throw std::runtime_error("sha256 failed");
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::string out(32, '\0');
  unsigned int size = 0;
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const void* key_data = key.empty() ? &kEmpty : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
           reinterpret_cast<unsigned char*>(out.data()), &size) == nullptr ||
      size != out.size()) {
    throw std::runtime_error("hmac-sha256 failed");
  }
  return out;
}

void cleanse(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

}  // namespace tikro::core
