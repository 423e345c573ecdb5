/*
 * Tests the text codecs for bytes: standard Base64, URL-safe Base64 with padding optional, and
 * hexadecimal, plus constant_time_equals and random_bytes. The decoders report bad input as an
 * empty optional instead of throwing, and encoding then decoding must give back the same bytes.
 */
#include "backend/core/encoding.hpp"

#include <gtest/gtest.h>

namespace tikro::core {
namespace {

TEST(Encoding, Base64RoundTripsAndMatchesKnownVectors) {
  struct Case {
    std::string plain, std, url_nopad;
  };
  // One or two input bytes give two or one padding characters in the standard form, and the URL
  // form without padding leaves them out. The three high bytes land on the characters that differ
  // between the two alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {std::string("\xfb\xff\xfe", 3), "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.std);
    EXPECT_EQ(base64url_encode(c.plain, false), c.url_nopad);
    EXPECT_EQ(base64_decode(c.std), c.plain);
    EXPECT_EQ(base64url_decode(c.url_nopad), c.plain);
  }
}

TEST(Encoding, Base64RefusesForeignAlphabetAndBadPadding) {
  EXPECT_FALSE(base64_decode("-__-").has_value());
  EXPECT_FALSE(base64url_decode("+//+").has_value());
  // "Zg=" is one padding character short, "Z" is an impossible length, and embedded whitespace is
  // refused.
  EXPECT_FALSE(base64_decode("Zg=").has_value());
  EXPECT_FALSE(base64_decode("Z").has_value());
  EXPECT_FALSE(base64_decode("Zm 9v").has_value());
}

TEST(Encoding, HexAndConstantTimeEquals) {
  EXPECT_EQ(hex_encode(std::string("\x00\xab\x10", 3)), "00ab10");
  // Decoding accepts upper-case digits, while encoding writes lower case.
  EXPECT_EQ(hex_decode("00AB10"), std::string("\x00\xab\x10", 3));
  EXPECT_FALSE(hex_decode("0g").has_value());
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // Inputs of different lengths compare unequal even when one is a prefix of the other.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_EQ(random_bytes(48).size(), 48u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

}  // namespace
}  // namespace tikro::core
