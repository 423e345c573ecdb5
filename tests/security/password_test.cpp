/*
 * Checks the stored hash text made by hash_password and hash_password_with_iterations, and the
 * rules verify_password applies when it reads that text back. New hashes are matched against a
 * pattern and verified round-trip. A fixed salt and digest then drive a table of stored strings,
 * each changing one field and expected to verify or fail. The last test pins that an iteration
 * count below one is refused when hashing.
 */
#include "backend/security/password.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tikro::security {
namespace {

// PBKDF2-HMAC-SHA256 of "contraseña" (UTF-8) with the salt's 32 hex
// characters as salt bytes, 1000 iterations.
constexpr const char* kSalt = "00112233445566778899aabbccddeeff";
// Compared as text, so its lower-case form matters: the upper-case copy in the table below is
// expected to fail.
constexpr const char* kDigest1000 = "c0426f9b40d5474f4efb14e5323f7e5be86f831b98c3702d74fc3e82ebc0cb34";
// The literal is split after the escape because 'a' is a hex digit and would otherwise be read as
// part of the \xb1 escape.
const std::string kPassword = "contrase\xc3\xb1" "a";

TEST(Password, NewHashHasTheStoredFormAndTheFullIterationCount) {
  const std::string hash = hash_password("1234");
  // The pattern pins four $-separated fields: the exact algorithm name, the 390000 count used by
  // hash_password, 32 lower-case hex salt characters and 64 lower-case hex digest characters.
  EXPECT_TRUE(std::regex_match(hash, std::regex("pbkdf2_sha256\\$390000\\$[0-9a-f]{32}\\$[0-9a-f]{64}"))) << hash;
  EXPECT_TRUE(verify_password("1234", hash));
}

TEST(Password, TwoHashesOfOnePasswordDifferAndBothVerify) {
  const std::string a = hash_password_with_iterations(kPassword, 10);
  const std::string b = hash_password_with_iterations(kPassword, 10);
  // Each call picks its own salt, which is why two hashes of one password differ; 10 iterations
  // keeps the test fast while still producing the full stored form.
  EXPECT_NE(a, b);
  EXPECT_TRUE(verify_password(kPassword, a));
  EXPECT_TRUE(verify_password(kPassword, b));
}

TEST(Password, StoredHashesAreCheckedWithTheirOwnSaltTextAndCount) {
  // The salt field holds the hex text itself, and the digest was computed over those characters;
  // the case that gives the salt in another encoding must therefore fail.
  const std::string prefix = std::string("pbkdf2_sha256$1000$") + kSalt + "$";
  struct Case {
    const char* name;
    std::string password;
    std::string stored;
    bool expected;
  };
  // Each row changes one thing against the first, matching row, so a failure names one rule: the
  // exact algorithm name, a count that is a positive decimal fitting an int, exactly four parts,
  // and a 64-character lower-case digest compared in full.
  const Case cases[] = {
      {"1000 iterations, matching digest", kPassword, prefix + kDigest1000, true},
      {"one iteration, matching digest", "1234",
       std::string("pbkdf2_sha256$1$") + kSalt + "$07be4fd655581f18a53e3bb40671e8b95ddec1095048b9a3408d8fd81704232b",
       true},
      {"wrong password", "contrasena", prefix + kDigest1000, false},
      {"other iteration count", kPassword, std::string("pbkdf2_sha256$1001$") + kSalt + "$" + kDigest1000, false},
      {"salt bytes instead of salt text", kPassword,
       "pbkdf2_sha256$1000$ABEiM0RVZneImaq7zN3u/w==$" + std::string(kDigest1000), false},
      {"upper-case digest", kPassword, prefix + "C0422844CD02AC0B9FEF0E7A12D7AE6B0B6AA1DC54EF3C79E143AEAE10CCE274",
       false},
      {"truncated digest", kPassword, prefix + std::string(kDigest1000).substr(0, 63), false},
      {"other algorithm", kPassword, std::string("pbkdf2_sha512$1000$") + kSalt + "$" + kDigest1000, false},
      {"algorithm in upper case", kPassword, std::string("PBKDF2_SHA256$1000$") + kSalt + "$" + kDigest1000, false},
      {"no separators", kPassword, "pbkdf2_sha2561000" + std::string(kSalt) + kDigest1000, false},
      {"three parts", kPassword, std::string("pbkdf2_sha256$1000$") + kDigest1000, false},
      {"count not a number", kPassword, std::string("pbkdf2_sha256$many$") + kSalt + "$" + kDigest1000, false},
      {"count with a fraction", kPassword, std::string("pbkdf2_sha256$1000.0$") + kSalt + "$" + kDigest1000, false},
      {"count zero", kPassword, std::string("pbkdf2_sha256$0$") + kSalt + "$" + kDigest1000, false},
      {"count negative", kPassword, std::string("pbkdf2_sha256$-5$") + kSalt + "$" + kDigest1000, false},
      {"count beyond int", kPassword, std::string("pbkdf2_sha256$99999999999$") + kSalt + "$" + kDigest1000, false},
      {"empty", kPassword, "", false},
      {"a digest with an extra $ part", kPassword, prefix + kDigest1000 + "$x", false},
  };
  // Every row runs even after an earlier one fails, and the case name is attached to the message.
  for (const auto& c : cases) EXPECT_EQ(verify_password(c.password, c.stored), c.expected) << c.name;
}

TEST(Password, AnIterationCountBelowOneCannotBeHashed) {
  // Zero is the boundary on both sides: verify_password refuses a stored count of zero, and
  // hashing with zero throws instead of returning a string.
  EXPECT_THROW(hash_password_with_iterations("x", 0), std::invalid_argument);
}

}  // namespace
}  // namespace tikro::security
