/*
 * Tests encrypt_secret and decrypt_secret, which store a value as "enc:v1:" followed by a Fernet
 * token under a key derived from key material. The tests check that the token opens with the plain
 * Fernet routines. They check that the prefix alone decides whether a value is decrypted or passed
 * through. They check that each decryption failure surfaces as the same ServiceError code.
 */
#include "backend/security/secret_encryption.hpp"

#include <gtest/gtest.h>

#include "backend/core/error.hpp"
#include "backend/core/fernet.hpp"

namespace tikro::security {
namespace {

// Returns the code of the ServiceError that decrypt_secret throws, or "no error" when it returns,
// so failures compare as plain strings.
std::string decryption_error(std::string_view value, std::string_view key) {
  try {
    decrypt_secret(value, key);
  } catch (const core::ServiceError& e) {
    return e.code();
  }
  return "no error";
}

TEST(SecretEncryption, ValuesAreFernetTokensUnderTheKeyOfTheMaterial) {
  const std::string stored = encrypt_secret("secreto-\xc3\xb1", "material");
  ASSERT_TRUE(stored.starts_with("enc:v1:"));
  // The token after the prefix is a plain Fernet token under the SHA-256 key.
  EXPECT_EQ(core::fernet_decrypt(core::fernet_key_for_material("material"), stored.substr(7)), "secreto-\xc3\xb1");
  EXPECT_EQ(decrypt_secret(stored, "material"), "secreto-\xc3\xb1");
}

TEST(SecretEncryption, PrefixDecidesWhatIsEncrypted) {
  const std::string stored = encrypt_secret("x", "material");
  EXPECT_EQ(encrypt_secret(stored, "material"), stored);           // not encrypted twice
  EXPECT_EQ(decrypt_secret("plain value", "material"), "plain value");  // older plaintext
  EXPECT_EQ(decrypt_secret("", "material"), "");
}

TEST(SecretEncryption, WrongKeyOrDamagedTokenFailsWithItsCode) {
  const std::string stored = encrypt_secret("x", "material");
  EXPECT_EQ(decryption_error(stored, "other material"), "secret_decryption_failed");
  EXPECT_EQ(decryption_error("enc:v1:not-a-token", "material"), "secret_decryption_failed");
  // The bare prefix with an empty token is an error, unlike the empty string, which passes through
  // as plaintext.
  EXPECT_EQ(decryption_error("enc:v1:", "material"), "secret_decryption_failed");
  std::string damaged = stored;
  // Index 20 lies inside the token, past the seven prefix characters; flipping between 'A' and 'B'
  // always changes that character, so the token's authentication must fail.
  damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
  EXPECT_EQ(decryption_error(damaged, "material"), "secret_decryption_failed");
}

}  // namespace
}  // namespace tikro::security
