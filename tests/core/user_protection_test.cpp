/*
 * Tests protect_for_user and unprotect_for_user, which seal a value with a per-user key file and
 * open it only with that same key. A sealed value is kUserKeyPrefix followed by base64. Plain text
 * comes back unchanged, while a prefixed value that fails to open, or one from another platform,
 * comes back empty. Further tests cover where the key lives and its rights, replacing a damaged
 * key, and creating the key from several processes at once.
 */
#include "backend/core/user_protection.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/encoding.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/forked_processes.hpp"
#include "tests/support/isolated_environment.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;

// Sealing the same text twice gives different results. After XDG_CONFIG_HOME points elsewhere, the
// sealed value no longer opens and comes back empty.
TEST(UserProtection, RoundTripsOnlyWithTheSameUserKey) {
  testing::IsolatedEnvironment iso;
  const std::string secret = "s3cret-with-\xC3\xB1-and-more-text";
  const std::string sealed = protect_for_user(secret);
  ASSERT_TRUE(sealed.starts_with(kUserKeyPrefix));
  EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
  EXPECT_NE(protect_for_user(secret), sealed) << "each protection uses a fresh nonce";
  EXPECT_EQ(unprotect_for_user(sealed), secret);

  iso.env().set("XDG_CONFIG_HOME", (iso.root() / "another-user").string());
  EXPECT_EQ(unprotect_for_user(sealed), "");
}

// First use creates the key at config_dir/tikro-brio/user.key. It holds 32 bytes, the file is
// owner read/write and its folder is owner-only.
TEST(UserProtection, KeyLivesOutsideTheDataRootWithOwnerOnlyRights) {
  testing::IsolatedEnvironment iso;
  protect_for_user("x");
  const fs::path key = iso.config_dir() / "tikro-brio" / "user.key";
  EXPECT_EQ(user_key_path(), key);
  EXPECT_EQ(read_file(key).value_or("").size(), 32u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(UserProtection, UnprotectTellsPlainForeignAndDamagedValuesApart) {
  testing::IsolatedEnvironment iso;
  std::string sealed = protect_for_user("the secret");
  // The payload after the prefix is decoded and one bit flipped, so the tampered copy must fail to
  // open instead of yielding altered text.
  std::string flipped = *base64_decode(sealed.substr(kUserKeyPrefix.size()));
  flipped[14] ^= 1;  // inside the ciphertext
  struct Case {
    std::string stored, expected;
  };
  const Case cases[] = {
      {"plain legacy value", "plain legacy value"},
      {"", ""},
      {"dpapi:v1:AQAAANCMnd8BFdERjHoAwE/Cl+s=", ""},
      {std::string(kUserKeyPrefix) + base64_encode(flipped), ""},
      {std::string(kUserKeyPrefix) + "***", ""},
      {std::string(kUserKeyPrefix) + base64_encode("short"), ""},
      {sealed, "the secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(unprotect_for_user(c.stored), c.expected) << c.stored;
}

// A five-byte key file is treated as damaged and replaced, so sealing and opening both still
// succeed.
TEST(UserProtection, DamagedKeyFileIsReplacedSoProtectionStillWorks) {
  testing::IsolatedEnvironment iso;
  fs::create_directories(user_key_path().parent_path());
  { std::ofstream(user_key_path()) << "short"; }
  const std::string sealed = protect_for_user("value");
  EXPECT_TRUE(sealed.starts_with(kUserKeyPrefix));
  EXPECT_EQ(unprotect_for_user(sealed), "value");
}

// Six forked processes seal at once on a fresh key folder. All six results must open here, which
// shows that a single key remained.
TEST(UserProtection, ProcessesCreatingTheKeyTogetherEndWithOneKey) {
  testing::IsolatedEnvironment iso;
  const auto sealed = testing::run_in_forked_processes(6, [] { return protect_for_user("same value"); });
  ASSERT_EQ(sealed.size(), 6u);
  // Every value sealed by any of the processes opens with the one key left.
  for (const auto& value : sealed) EXPECT_EQ(unprotect_for_user(value), "same value") << value;
}

}  // namespace
}  // namespace tikro::core
