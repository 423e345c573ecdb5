#include "backend/core/fernet.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "tests/support/fixed_clock.hpp"

namespace tikro::core {
namespace {

// The published Fernet test vector: "hello" sealed at 1985-10-26 08:20:00 UTC
// with the IV 00 01 .. 0f.
constexpr const char* kVectorKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr const char* kVectorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr std::int64_t kVectorTime = 499162800;

std::string vector_iv() {
  std::string iv;
  for (int i = 0; i < 16; ++i) iv += static_cast<char>(i);
  return iv;
}

std::string flip_byte(const std::string& token, std::size_t index) {
  std::string raw = *core::base64url_decode(token);
  raw[index] = static_cast<char>(raw[index] ^ 0x01);
  return core::base64url_encode(raw, true);
}

TEST(Fernet, PublishedVectorIsReproducedAndDecrypted) {
  EXPECT_EQ(fernet_encrypt_at(kVectorKey, "hello", kVectorTime, vector_iv()), kVectorToken);
  EXPECT_EQ(fernet_decrypt(kVectorKey, kVectorToken), "hello");
}

TEST(Fernet, RoundTripsAcrossBlockAndSliceBoundaries) {
  const std::string key = fernet_key_for_material("material");
  // Sizes around the AES block and around the 1 MiB slice fed to OpenSSL.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                           std::size_t{(1u << 20) - 1}, std::size_t{(1u << 20) + 5}, std::size_t{3u << 20}}) {
    std::string plaintext = core::random_bytes(size);
    std::string token = fernet_encrypt(key, plaintext);
    auto raw = core::base64url_decode(token);
    ASSERT_TRUE(raw);
    // version + timestamp + IV + padded ciphertext + MAC
    EXPECT_EQ(raw->size(), 25 + (size / 16 + 1) * 16 + 32) << size;
    auto back = fernet_decrypt(key, token);
    ASSERT_TRUE(back) << size;
    EXPECT_TRUE(*back == plaintext) << size;
  }
}

TEST(Fernet, TwoTokensOfOneTextDifferByTheirIv) {
  const std::string key = fernet_key_for_material("material");
  EXPECT_NE(fernet_encrypt(key, "same"), fernet_encrypt(key, "same"));
}

TEST(Fernet, TamperedOrForeignTokensAreRefused) {
  const std::string token = kVectorToken;
  // One flipped bit in the version, timestamp, IV, ciphertext and MAC.
  for (std::size_t index : {0u, 4u, 12u, 30u, 60u, 72u}) {
    EXPECT_FALSE(fernet_decrypt(kVectorKey, flip_byte(token, index))) << index;
  }
  EXPECT_FALSE(fernet_decrypt(fernet_key_for_material("other"), token));

  struct Case {
    const char* name;
    std::string token;
  };
  const std::string raw = *core::base64url_decode(token);
  const Case malformed[] = {
      {"empty", ""},
      {"not base64", "gAAAAA!!"},
      {"standard alphabet", "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ+eEw"},
      {"truncated", core::base64url_encode(raw.substr(0, raw.size() - 1), true)},
      {"no ciphertext", core::base64url_encode(raw.substr(0, 25) + raw.substr(raw.size() - 32), true)},
  };
  for (const auto& c : malformed) EXPECT_FALSE(fernet_decrypt(kVectorKey, c.token)) << c.name;
}

TEST(Fernet, CiphertextThatIsNotWholeBlocksIsRefusedEvenWithAValidMac) {
  // The MAC is recomputed with the signing half of the key, so only the
  // ciphertext length is wrong: the token must be refused, not read past.
  const std::string key = fernet_key_for_material("material");
  const std::string signing = core::base64url_decode(key)->substr(0, 16);
  std::string raw = *core::base64url_decode(fernet_encrypt(key, "x"));
  std::string body = raw.substr(0, raw.size() - 32) + "y";
  std::string forged = core::base64url_encode(body + hmac_sha256(signing, body), true);
  EXPECT_FALSE(fernet_decrypt(key, forged));
  // The same forging with the right length passes, so the check above is
  // the length rule and not a broken MAC.
  std::string intact = raw.substr(0, raw.size() - 32);
  EXPECT_EQ(fernet_decrypt(key, core::base64url_encode(intact + hmac_sha256(signing, intact), true)), "x");
}

TEST(Fernet, KeysThatAreNot32BytesAreRefused) {
  const std::string keys[] = {"", "short", "not a key at all!!", core::base64url_encode(std::string(31, 'k')),
                              core::base64url_encode(std::string(33, 'k')),
                              // the vector key in the standard alphabet
                              "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4="};
  for (const auto& key : keys) {
    EXPECT_THROW(fernet_encrypt(key, "x"), std::invalid_argument) << key;
    EXPECT_FALSE(fernet_decrypt(key, kVectorToken)) << key;
  }
}

TEST(Fernet, TimeLimitRefusesOldAndFutureTokens) {
  const std::string key = fernet_key_for_material("material");
  const std::string iv(16, 'i');
  const std::int64_t now = 1'700'000'000;
  testing::FixedClock clock(now);
  struct Case {
    std::int64_t stamp;
    std::int64_t ttl;
    bool accepted;
  };
  const Case cases[] = {
      {now - 600, 600, true},   // exactly at the limit
      {now - 601, 600, false},  // one second too old
      {now + 60, 600, true},    // within the allowed clock skew
      {now + 61, 600, false},   // stamped too far in the future
  };
  for (const auto& c : cases) {
    std::string token = fernet_encrypt_at(key, "x", c.stamp, iv);
    EXPECT_EQ(fernet_decrypt(key, token, std::chrono::seconds(c.ttl)).has_value(), c.accepted) << c.stamp;
    EXPECT_EQ(fernet_decrypt(key, token), "x") << "without a limit the age is ignored";
  }
  // Tokens made now carry the clock's time.
  EXPECT_EQ(fernet_decrypt(key, fernet_encrypt(key, "y"), std::chrono::seconds(0)), "y");
}

TEST(Fernet, KeyOfAMaterialIsUrlSafeBase64OfItsSha256) {
  EXPECT_EQ(fernet_key_for_material("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0=");
  EXPECT_EQ(fernet_key_for_material("clave-\xc3\xb1"), "2YpjVqz55GPDNeRIcW4DpdAibQD4ZzLUeR-IgkgAfkU=");
}

}  // namespace
}  // namespace tikro::core
