/*
 * Tests TOTP codes with SHA-256, eight digits and 30-second steps, along with Base32 secret
 * decoding, encryption of stored secrets and provisioning URIs. Plain tests call totp_code with an
 * explicit step, and call verify_totp_plain under a FixedClock. StoredTotpTest adds a secrets
 * environment so the stored-secret functions can find the field key and older keys. Verification
 * returns false for malformed codes or secrets, but throws when no key can open a stored secret.
 */
#include "backend/security/totp.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "backend/core/error.hpp"
#include "backend/security/secret_encryption.hpp"
#include "tests/support/secrets_environment.hpp"
#include "tests/support/fixed_clock.hpp"

namespace tikro::security {
namespace {

// The SHA-256 seed of the RFC 6238 test vectors, in Base32.
const std::string kRfcSecret = base32_encode("12345678901234567890123456789012");

TEST(Totp, Rfc6238Sha256VectorsAtEightDigits) {
  ASSERT_EQ(kRfcSecret, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA");
  struct Case {
    std::int64_t unix_seconds;
    const char* code;
  };
  const Case cases[] = {
      {59, "46119246"},         {1111111109, "68084774"}, {1111111111, "67062674"},
      {1234567890, "91819424"}, {2000000000, "90698825"}, {20000000000, "77737706"},
  };
  for (const auto& c : cases) {
    // The step is the Unix time divided by 30 in integers, for example 59 / 30 = 1 and 1111111111
    // / 30 = 37037037; 20000000000 exceeds 32 bits, which is why the field is 64-bit.
    EXPECT_EQ(totp_code(kRfcSecret, static_cast<std::uint64_t>(c.unix_seconds) / 30), c.code) << c.unix_seconds;
    // The clock lives for one loop pass only, so each verification sees exactly that case's time.
    tikro::testing::FixedClock clock(c.unix_seconds);
    EXPECT_TRUE(verify_totp_plain(c.code, kRfcSecret)) << c.unix_seconds;
  }
}

TEST(Totp, AcceptsOneStepOfDriftEachWayAndNoMore) {
  const std::int64_t now = 1'700'000'015;  // inside step 56666667
  const std::uint64_t step = static_cast<std::uint64_t>(now) / 30;
  tikro::testing::FixedClock clock(now);
  struct Case {
    std::int64_t offset;
    bool accepted;
  };
  // One step either way is accepted and two are not, so three steps (90 seconds) are accepted
  // around the current one.
  for (const Case& c : {Case{-2, false}, Case{-1, true}, Case{0, true}, Case{1, true}, Case{2, false}}) {
    // The optional holds a value here because this secret decodes.
    std::string code = *totp_code(kRfcSecret, step + c.offset);
    EXPECT_EQ(verify_totp_plain(code, kRfcSecret), c.accepted) << c.offset;
  }
}

TEST(Totp, CodesAreCleanedThenMustBeEightDigits) {
  tikro::testing::FixedClock clock(1111111111);
  struct Case {
    std::string code;
    bool accepted;
  };
  // The rows show the order of rules: trim outer white space, drop spaces inside, then require
  // exactly eight ASCII digits; inner tabs, hyphens, letters and non-ASCII digits all fail.
  const Case cases[] = {
      {"67062674", true},
      {"6706 2674", true},          // blank between the fourth and fifth digit
      {" \t6 7 0 6 2 6 7 4\n", true},  // outer white space, inner blanks
      {"6706\t2674", false},        // only blanks are removed inside
      {"6706267", false},           // seven digits
      {"067062674", false},         // nine digits
      {"6706267A", false},          // a letter
      {"6706-2674", false},
      {"\xd9\xa6" "7062674", false},  // an Arabic-Indic digit is not ASCII
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_totp_plain(c.code, kRfcSecret), c.accepted) << c.code;
}

TEST(Totp, Base32SecretsFollowTheDecodingRules) {
  struct Case {
    std::string secret;
    std::optional<std::string> bytes;
  };
  // Decoding ignores case and pads to a multiple of eight; 9, 3 and 1 characters leave bits that
  // cannot end on a whole byte, so no padding completes them.
  const Case cases[] = {
      {"MZXW6YTBOI", std::string("foobar")},
      {"mzxw6ytboi", std::string("foobar")},   // letter case does not matter
      {"MZXW6YTB", std::string("fooba")},
      {"MZXW6YQ", std::string("foob")},        // padding is added
      {"MZXW6", std::string("foo")},
      {"MZXQ", std::string("fo")},
      {"MY", std::string("f")},
      {"MY======", std::string("f")},          // padding may already be there
      {"", std::string("")},
      {"MZXW6YTBO", std::nullopt},             // no padding completes 9 characters
      {"MZX", std::nullopt},
      {"M", std::nullopt},
      {"MZXW6YT1", std::nullopt},              // 1 is not in the alphabet
      {"MZ=W6YTB", std::nullopt},              // padding inside
      {"MZXW 6YTB", std::nullopt},
  };
  // Comparing optionals checks both that failing inputs give no value and that the others give
  // exactly the expected bytes.
  for (const auto& c : cases) EXPECT_EQ(base32_decode_secret(c.secret), c.bytes) << c.secret;
}

TEST(Totp, MalformedOrEmptySecretsNeverVerify) {
  tikro::testing::FixedClock clock(1111111111);
  // The code of an empty key is computable by anyone: refused.
  const std::string empty_key_code = *totp_code("", 1111111111 / 30);
  // Refused even with the matching code, so an empty secret can never pass.
  EXPECT_FALSE(verify_totp_plain(empty_key_code, ""));
  EXPECT_FALSE(verify_totp_plain("67062674", "NOT-BASE32"));
  // A single Base32 character cannot be decoded, so totp_code returns no value instead of a code.
  EXPECT_FALSE(totp_code("M", 1));
}

TEST(Totp, NewSecretsAreThirtyTwoBase32CharactersOfTwentyBytes) {
  const std::string a = generate_totp_secret();
  const std::string b = generate_totp_secret();
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Z2-7]{32}"))) << a;
  // 32 Base32 characters carry 32 × 5 = 160 bits, exactly 20 bytes, so no padding is needed.
  EXPECT_EQ(base32_decode_secret(a)->size(), 20u);
  // Two calls giving different secrets shows that each call draws a new one.
  EXPECT_NE(a, b);
}

TEST(Totp, StoredSecretsOpenUnderTheCurrentKeyThenTheLegacyKeysInOrder) {
  const std::string plain = "JBFHX9CSUMMI2IFVJBFHX9CSUMMI2IFV";
  const std::string under_old = encrypt_secret(plain, "old-key");
  // The current key is tried first, then each legacy key in list order; here the first legacy
  // entry fails and the second opens it.
  EXPECT_EQ(decrypt_totp_secret_with(encrypt_secret(plain, "current"), "current", {}), plain);
  EXPECT_EQ(decrypt_totp_secret_with(under_old, "current", {"older", "old-key"}), plain);
  EXPECT_EQ(decrypt_totp_secret_with(plain, "current", {}), plain);  // stored in the clear by old versions
  try {
    // When no key opens an encrypted value the call throws, while a plaintext value passes through
    // untouched.
    decrypt_totp_secret_with(under_old, "current", {"older"});
    FAIL() << "no key opens it";
  } catch (const core::ServiceError& e) {
    EXPECT_EQ(e.code(), "secret_decryption_failed");
  }
}

TEST(Totp, PercentEncodingKeepsOnlyUnreservedBytesAndSlash) {
  EXPECT_EQ(percent_encode("TIKRO PULSO:ana"), "TIKRO%20PULSO%3Aana");
  EXPECT_EQ(percent_encode("a_b.c-d~e/f"), "a_b.c-d~e/f");
  EXPECT_EQ(percent_encode("x+y&z=?#%"), "x%2By%26z%3D%3F%23%25");
  // Non-ASCII text is encoded one byte at a time, in upper-case hex.
  EXPECT_EQ(percent_encode("Nu\xc3\xb1" "ez"), "Nu%C3%B1ez");
}

class StoredTotpTest : public ::testing::Test {
 protected:
  testing::SecretsEnvironment secrets_;
  tikro::testing::FixedClock clock_{1111111111};
  const std::string code_now_ = "67062674";  // of kRfcSecret at this time
};

TEST_F(StoredTotpTest, StoredSecretsAreEncryptedUnderTheFieldKeyAndCheckCodes) {
  const std::string stored = encrypt_totp_secret(kRfcSecret);
  ASSERT_TRUE(stored.starts_with("enc:v1:"));
  // The stored value opens directly under testing::kFieldKey, so encrypt_totp_secret takes the
  // field key from the secrets environment.
  EXPECT_EQ(decrypt_secret(stored, testing::kFieldKey), kRfcSecret);
  EXPECT_EQ(decrypt_totp_secret(stored), kRfcSecret);
  EXPECT_TRUE(verify_totp(code_now_, stored));
  EXPECT_TRUE(verify_totp("6706 2674", stored));
  EXPECT_FALSE(verify_totp("67062675", stored));
  EXPECT_TRUE(verify_totp(code_now_, kRfcSecret));  // a secret stored in the clear by an old version
}

TEST_F(StoredTotpTest, SecretsOfAnOlderInstallationStillOpen) {
  // The runtime file supplies older values, and a secret encrypted under either the older field
  // key or the older JWT secret then verifies.
  secrets_.write_runtime_file("older-field-key-0123456789abcdef0123", "older-jwt-secret-0123456789abcdef0123");
  EXPECT_TRUE(verify_totp(code_now_, encrypt_secret(kRfcSecret, "older-field-key-0123456789abcdef0123")));
  EXPECT_TRUE(verify_totp(code_now_, encrypt_secret(kRfcSecret, "older-jwt-secret-0123456789abcdef0123")));
}

TEST_F(StoredTotpTest, ASecretNoKeyOpensIsAnErrorButMalformedCodesAreJustFalse) {
  const std::string foreign = encrypt_secret(kRfcSecret, "a-key-nobody-has-0123456789abcdef");
  try {
    verify_totp(code_now_, foreign);
    FAIL() << "expected secret_decryption_failed";
  } catch (const core::ServiceError& e) {
    EXPECT_EQ(e.code(), "secret_decryption_failed");
  }
  // A malformed code gives false without throwing, even though no key opens this secret, so the
  // code is checked before decryption is tried.
  EXPECT_FALSE(verify_totp("123", foreign));
}

TEST_F(StoredTotpTest, ProvisioningUriNamesIssuerUserAndParameters) {
  const std::string stored = encrypt_totp_secret("JBFHX9CSUMMI2IFV");
  // The label is issuer and user joined by a colon and percent-encoded together; with no third
  // argument the issuer is TIKRO PULSO.
  EXPECT_EQ(provisioning_uri(stored, "ana"),
            "otpauth://totp/TIKRO%20PULSO%3Aana?secret=JBFHX9CSUMMI2IFV&issuer=TIKRO%20PULSO"
            "&algorithm=SHA256&digits=8&period=30");
  // A third argument replaces the issuer in both the label and the issuer parameter.
  EXPECT_EQ(provisioning_uri(stored, "Jos\xc3\xa9 P", "Mi Tienda"),
            "otpauth://totp/Mi%20Tienda%3AJos%C3%A9%20P?secret=JBFHX9CSUMMI2IFV&issuer=Mi%20Tienda"
            "&algorithm=SHA256&digits=8&period=30");
  EXPECT_TRUE(provisioning_qr_data_uri(stored, "ana").starts_with("data:image/png;base64,iVBORw0KGgo"));
}

}  // namespace
}  // namespace tikro::security
