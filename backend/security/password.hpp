#pragma once
// Password and PIN hashes: "pbkdf2_sha256${iterations}${salt}${digest}".
// The salt is 32 lowercase hex characters (16 random bytes) and is fed to
// PBKDF2-HMAC-SHA256 as that hex text; the digest is 32 bytes in lowercase
// hex. New hashes use 390000 iterations; stored counts are honoured.
#include <string>
#include <string_view>

namespace tikro::security {

inline constexpr int kPasswordIterations = 390000;

std::string hash_password(std::string_view password);

// For test fixtures that need many hashes quickly; production code uses
// hash_password. Throws std::invalid_argument for a count below 1.
std::string hash_password_with_iterations(std::string_view password, int iterations);

// True when `stored_hash` is a well-formed hash of `password`. Never throws;
// the digests are compared in constant time.
bool verify_password(std::string_view password, std::string_view stored_hash) noexcept;

}  // namespace tikro::security
