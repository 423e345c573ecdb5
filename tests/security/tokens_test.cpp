/*
 * Tests access tokens and two-factor challenge tokens built on HS256 JWTs. The fixture isolates
 * the secrets environment and sets a 90-minute access lifetime before reloading settings. It also
 * pins the clock at kIssuedAt plus 700 ms, so exp claims compare exactly and expiry can be crossed
 * by moving the clock. Failures are compared through the ServiceError code each one throws.
 */
#include "backend/security/tokens.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/core/settings.hpp"
#include "backend/security/jwt.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/secrets_environment.hpp"

namespace tikro::security {
namespace {

using testing::kJwtSecret;
// Whole seconds; the clock adds 700 ms to it, yet the expected exp values are whole offsets from
// this number, so the fraction is dropped when a token is issued.
constexpr std::int64_t kIssuedAt = 1'750'000'000;

// Returns the code of the ServiceError the action throws, or "no error" when it completes; any
// other exception escapes and fails the test.
std::string error_code(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::ServiceError& e) {
    return e.code();
  }
  return "no error";
}

class TokensTest : public ::testing::Test {
 protected:
  TokensTest() {
    // Set before the settings are reset, so the 90-minute lifetime is what the next settings read
    // finds.
    secrets_.isolated().env().set("ACCESS_TOKEN_EXPIRE_MINUTES", "90");
    core::reset_settings_for_tests();
  }
  testing::SecretsEnvironment secrets_;
  tikro::testing::FixedClock clock_{core::UtcTime(std::chrono::seconds(kIssuedAt)) + std::chrono::milliseconds(700)};
};

TEST_F(TokensTest, AccessTokenCarriesSubjectRolesAndExpiryFromTheSettings) {
  const std::string token = create_access_token("12", {"store_admin", "operator"});
  // Signed under jwt_secret, readable by the plain verifier.
  ASSERT_TRUE(decode_hs256_jwt(token, kJwtSecret));
  nlohmann::json claims = decode_access_token(token);
  // 90 * 60 = 5400 seconds, so exp is 1750005400: the configured minutes times sixty, added to the
  // issue second.
  EXPECT_EQ(claims, (nlohmann::json{{"sub", "12"}, {"roles", {"store_admin", "operator"}}, {"exp", kIssuedAt + 90 * 60}}));

  clock_.set(kIssuedAt + 90 * 60 - 1);
  EXPECT_NO_THROW(decode_access_token(token));
  // One second before exp the token still decodes, but at exp itself it is rejected, so the exp
  // second already counts as expired.
  clock_.set(kIssuedAt + 90 * 60);
  EXPECT_EQ(error_code([&] { decode_access_token(token); }), "invalid_token");
}

TEST_F(TokensTest, ExtraClaimsAreAddedAndMayReplaceTheStandardOnes) {
  nlohmann::json extra = {{"session_source", "mobile"}, {"cash_register", "Tikro Sendo"},
                          {"mobile_session_id", "abc"}, {"roles", {"operator"}}};
  nlohmann::json claims = decode_access_token(create_access_token("3", {"store_admin"}, extra));
  EXPECT_EQ(claims["session_source"], "mobile");
  EXPECT_EQ(claims["cash_register"], "Tikro Sendo");
  EXPECT_EQ(claims["mobile_session_id"], "abc");
  // The extra roles replace the roles passed as the argument, while sub, which is not overridden,
  // keeps the argument's value.
  EXPECT_EQ(claims["roles"], nlohmann::json({"operator"}));
  EXPECT_EQ(claims["sub"], "3");
}

TEST_F(TokensTest, ChallengeTokenLastsFiveMinutesAndOnlyItPassesTheChallengeCheck) {
  const std::string challenge = create_2fa_challenge_token("7");
  nlohmann::json claims = decode_2fa_challenge_token(challenge);
  // Five minutes is 300 seconds, so exp is kIssuedAt + 300; the purpose claim is what marks the
  // token as a challenge.
  EXPECT_EQ(claims, (nlohmann::json{{"sub", "7"}, {"purpose", "admin_2fa"}, {"exp", kIssuedAt + 300}}));

  // An access token with no purpose, or with another purpose, decodes but fails with
  // invalid_2fa_token; only text that is not a token at all gives invalid_token.
  EXPECT_EQ(error_code([&] { decode_2fa_challenge_token(create_access_token("7", {"store_admin"})); }),
            "invalid_2fa_token");
  EXPECT_EQ(error_code([&] {
              decode_2fa_challenge_token(create_access_token("7", {}, {{"purpose", "password_reset"}}));
            }),
            "invalid_2fa_token");
  EXPECT_EQ(error_code([&] { decode_2fa_challenge_token("not.a.token"); }), "invalid_token");

  // At exactly exp the challenge has expired, and this is reported as invalid_token, not as the
  // purpose error.
  clock_.set(kIssuedAt + 300);
  EXPECT_EQ(error_code([&] { decode_2fa_challenge_token(challenge); }), "invalid_token");
}

TEST_F(TokensTest, TokensOfAnotherSecretAreInvalid) {
  nlohmann::json claims = {{"sub", "1"}, {"roles", {"store_admin"}}, {"exp", kIssuedAt + 60}};
  // The same claims signed with another secret fail on the signature alone; signed with
  // kJwtSecret, they decode back to exactly the input.
  EXPECT_EQ(error_code([&] { decode_access_token(encode_hs256_jwt(claims, "another-secret")); }), "invalid_token");
  EXPECT_EQ(decode_access_token(encode_hs256_jwt(claims, kJwtSecret)), claims);
}

}  // namespace
}  // namespace tikro::security
