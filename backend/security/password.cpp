/*
 * Hashes and checks passwords with PBKDF2-HMAC-SHA256 through OpenSSL. Hashing draws a fresh hex
 * salt, derives a digest and joins algorithm, count, salt and digest with "$". Verification parses
 * those four fields back out, derives again with the stored salt and count, and compares the two
 * digests in constant time. derive_hex is the derivation both paths share.
 */
#include "backend/security/password.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <optional>
#include <stdexcept>

#include "backend/core/encoding.hpp"

namespace tikro::security {
namespace {

constexpr std::string_view kAlgorithm = "pbkdf2_sha256";

std::optional<std::string> derive_hex(std::string_view password, std::string_view salt, int iterations) {
  // Counts below 1 are refused here, so a parsed count of 0 or less in a stored hash fails
  // verification instead of reaching OpenSSL.
  if (iterations < 1) return std::nullopt;
  std::string digest(32, '\0');
  // OpenSSL reports success with 1. The 32-byte output is the SHA-256 length.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(digest.size()),
                        reinterpret_cast<unsigned char*>(digest.data())) != 1) {
    return std::nullopt;
  }
  return core::hex_encode(digest);
}

}  // namespace

std::string hash_password_with_iterations(std::string_view password, int iterations) {
  if (iterations < 1) throw std::invalid_argument("iteration count must be at least 1");
  std::string salt = core::hex_encode(core::random_bytes(16));
  auto digest = derive_hex(password, salt, iterations);
  if (!digest) throw std::runtime_error("password derivation failed");
  return std::string(kAlgorithm) + "$" + std::to_string(iterations) + "$" + salt + "$" + *digest;
}

std::string hash_password(std::string_view password) {
  return hash_password_with_iterations(password, kPasswordIterations);
}

bool verify_password(std::string_view password, std::string_view stored_hash) noexcept {
  try {
    // Split at the first three "$": the digest keeps any further "$".
    std::string_view parts[4];
    std::string_view rest = stored_hash;
    for (int i = 0; i < 3; ++i) {
      auto pos = rest.find('$');
      if (pos == std::string_view::npos) return false;
      parts[i] = rest.substr(0, pos);
      rest.remove_prefix(pos + 1);
    }
    parts[3] = rest;
    if (parts[0] != kAlgorithm) return false;

    // A whole number: optional sign and decimal digits only.
    std::string_view count_text = parts[1];
    // std::from_chars accepts a leading "-" but not "+", so a "+" is stripped by hand. A lone "+"
    // leaves empty text, which the check below refuses. Example: "+390000" parses to 390000, while
    // "39x" fails because end stops at the x.
    if (!count_text.empty() && count_text.front() == '+') count_text.remove_prefix(1);
    int iterations = 0;
    auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), iterations);
    if (count_text.empty() || error != std::errc() || end != count_text.data() + count_text.size()) return false;

    auto digest = derive_hex(password, parts[2], iterations);
    if (!digest) return false;
    return core::constant_time_equals(*digest, parts[3]);
  } catch (...) {
    return false;
  }
}

}  // namespace tikro::security
