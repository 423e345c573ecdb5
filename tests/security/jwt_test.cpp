/*
 * Tests the HS256 token encoder and decoder against a fixed clock. hand_made builds tokens with
 * any header and payload but always a valid HMAC-SHA256 signature under kKey. This lets each test
 * show that decode_hs256_jwt refuses a token on its own checks (algorithm, expiry, shape) and not
 * on the signature. Each test sets the clock before decoding, because expiry is judged against it.
 */
#include "backend/security/jwt.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "tests/support/fixed_clock.hpp"

namespace tikro::security {
namespace {

// Every exp below is read against this second; kPayload's exp is 60 seconds after it.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kKey = "a-token-secret-of-some-length-000";

// A token built by hand, signed with HMAC-SHA256 whatever its header says.
std::string hand_made(const std::string& header, const std::string& payload, const std::string& key = kKey) {
  // The signing input is the two encoded segments joined by a dot, and the signature covers
  // exactly those bytes.
  std::string input = core::base64url_encode(header, false) + "." + core::base64url_encode(payload, false);
  return input + "." + core::base64url_encode(core::hmac_sha256(key, input), false);
}

const std::string kPayload = R"({"sub":"7","exp":1700000060})";

TEST(Jwt, SignedClaimsComeBackWithTheFixedHeader) {
  testing::FixedClock clock(kNow);
  // The roles list and the numeric exp show that claims which are not strings also come back
  // unchanged.
  nlohmann::json claims = {{"sub", "7"}, {"roles", {"store_admin"}}, {"exp", kNow + 60}};
  std::string token = encode_hs256_jwt(claims, kKey);
  // The header segment must be exactly this text, with alg before typ.
  EXPECT_EQ(token.substr(0, token.find('.')), core::base64url_encode(R"({"alg":"HS256","typ":"JWT"})", false));
  // No = appears anywhere, so none of the three segments is padded.
  EXPECT_EQ(token.find('='), std::string::npos);
  EXPECT_EQ(decode_hs256_jwt(token, kKey), claims);
  // A header with the same members in another order is still accepted, so the decoder reads the
  // header as JSON rather than comparing its text.
  EXPECT_EQ(decode_hs256_jwt(hand_made(R"({"typ":"JWT","alg":"HS256"})", kPayload), kKey)->at("sub"), "7");
}

TEST(Jwt, OnlyHs256IsAccepted) {
  testing::FixedClock clock(kNow);
  // Each header is signed correctly with HS256: only the algorithm pin refuses it.
  for (const char* header : {R"({"alg":"none","typ":"JWT"})", R"({"alg":"HS512","typ":"JWT"})",
                             R"({"alg":"RS256","typ":"JWT"})", R"({"alg":"hs256","typ":"JWT"})",
                             R"({"typ":"JWT"})", R"({"alg":null})", R"(["HS256"])"}) {
    // Refused are other algorithms, a lower-case name, no alg, a null alg and a header that is not
    // an object.
    EXPECT_FALSE(decode_hs256_jwt(hand_made(header, kPayload), kKey)) << header;
  }
  std::string unsigned_token = core::base64url_encode(R"({"alg":"none","typ":"JWT"})", false) + "." +
                               core::base64url_encode(kPayload, false) + ".";
  // A token whose signature after the last dot is empty is refused as well.
  EXPECT_FALSE(decode_hs256_jwt(unsigned_token, kKey));
}

TEST(Jwt, ExpiryIsRequiredNumericAndHasNoLeeway) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  struct Case {
    const char* name;
    std::string payload;
    bool accepted;
  };
  // exp must be a number strictly above now: equal to now counts as expired, a fractional value
  // counts, and a value past the signed 64-bit range is accepted. A missing, text, null or
  // negative exp, or claims that are not an object, refuse the token.
  const Case cases[] = {
      {"one second left", R"({"exp":1700000001})", true},
      {"expires now", R"({"exp":1700000000})", false},
      {"expired", R"({"exp":1699999999})", false},
      {"fractional, still ahead", R"({"exp":1700000000.5})", true},
      {"no exp", R"({"sub":"7"})", false},
      {"exp as text", R"({"exp":"1700000060"})", false},
      {"exp null", R"({"exp":null})", false},
      {"exp negative", R"({"exp":-5})", false},
      {"exp far beyond", R"({"exp":18446744073709551615})", true},
      {"claims a list", R"([{"exp":1700000060}])", false},
      {"claims a number", "1700000060", false},
  };
  testing::FixedClock clock(kNow);
  for (const auto& c : cases) EXPECT_EQ(decode_hs256_jwt(hand_made(header, c.payload), kKey).has_value(), c.accepted) << c.name;

  // One microsecond before the exp second the token still passes.
  core::set_clock_for_tests(core::UtcTime(std::chrono::seconds(kNow + 1)) - std::chrono::microseconds(1));
  // Now is 1700000000.999999 here, which is still below exp 1700000001.
  EXPECT_TRUE(decode_hs256_jwt(hand_made(header, R"({"exp":1700000001})"), kKey));
}

TEST(Jwt, ForeignOrDamagedTokensAreRefused) {
  testing::FixedClock clock(kNow);
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  const std::string good = hand_made(header, kPayload);
  // The untouched token must pass first, so each refusal below comes from the one change made to
  // it.
  ASSERT_TRUE(decode_hs256_jwt(good, kKey));
  const std::string other_payload = core::base64url_encode(R"({"sub":"1","exp":1700000060})", false);
  const auto dot1 = good.find('.');
  const auto dot2 = good.find('.', dot1 + 1);
  struct Case {
    const char* name;
    std::string token;
  };
  // Swapping the payload keeps the old signature, and cutting two characters breaks the signature.
  // Wrong segment counts, a header that is not base64, JSON errors in either part and an empty
  // token are all refused.
  const Case cases[] = {
      {"other key", hand_made(header, kPayload, "another-secret")},
      {"payload swapped", good.substr(0, dot1 + 1) + other_payload + good.substr(dot2)},
      {"signature cut", good.substr(0, good.size() - 2)},
      {"two segments", good.substr(0, dot2)},
      {"four segments", good + ".x"},
      {"not base64", "!!!." + good.substr(dot1 + 1)},
      {"header not JSON", hand_made("{alg:HS256}", kPayload)},
      {"payload not JSON", hand_made(header, "{exp:1700000060}")},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_hs256_jwt(c.token, kKey)) << c.name;
}

}  // namespace
}  // namespace tikro::security
