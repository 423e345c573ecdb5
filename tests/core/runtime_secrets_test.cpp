/*
 * Tests resolve_runtime_secret, load_settings and legacy_secret_candidates against the runtime
 * secrets file local/sc/.runtime/runtime.dat under an isolated data root. The fixture can seed
 * JSON files at the current or older locations and can read the current file back as JSON. Each
 * test therefore sets up stored or configured values, calls the code, and checks both the secret
 * it returns and what is left on disk. Stored values are opened through unprotect_for_user and
 * checked for kUserKeyPrefix, which ties them to the per-user key. Forked processes check that
 * simultaneous first starts settle on one set of secrets.
 */
#include "backend/core/runtime_secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "backend/core/atomic_file.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/user_protection.hpp"
#include "tests/support/forked_processes.hpp"
#include "tests/support/isolated_environment.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RuntimeSecrets : public ::testing::Test {
 protected:
  // Joins a path relative to the isolated data root; both the current file and the seeded older
  // locations are built this way.
  fs::path data(std::string_view relative) const { return iso.data_dir() / fs::path(relative); }
  fs::path current_file() const { return data("local/sc/.runtime/runtime.dat"); }

  // Creates the parent folders, then writes the JSON with two-space indentation through the atomic
  // writer.
  void write(std::string_view relative, const json& content) {
    fs::create_directories(data(relative).parent_path());
    write_file_atomically(data(relative), content.dump(2));
  }
  // A file that cannot be read becomes the text "null", so it parses to a JSON null instead of
  // throwing.
  json stored() const { return json::parse(read_file(current_file()).value_or("null")); }

  testing::IsolatedEnvironment iso;
};

// Three distinct values, each longer than the 32 characters a configured secret needs, so after a
// migration it is clear which one landed where.
const std::string kSecretA = "A-stored-secret-of-more-than-32-characters-0001";
const std::string kSecretB = "B-stored-secret-of-more-than-32-characters-0002";
const std::string kSecretC = "C-stored-secret-of-more-than-32-characters-0003";

// A configured value is returned unchanged, with nothing written, only when it has at least 32
// characters and contains "change-this" nowhere. Otherwise a fresh 64-character secret is
// generated and stored protected. The data root is wiped for each case so no stored secret carries
// over.
TEST_F(RuntimeSecrets, ConfiguredValueIsUsedOnlyWhenLongEnoughAndNotAPlaceholder) {
  struct Case {
    std::string configured;
    bool used;
  };
  const Case cases[] = {
      {std::string(32, 'x'), true},
      {std::string(31, 'x'), false},
      {"", false},
      {"change-this-" + std::string(40, 'x'), false},
      {std::string(20, 'x') + "change-this" + std::string(20, 'x'), false},
      // 32 code points in 64 bytes: length counts characters, not bytes.
      {[] { std::string s; for (int i = 0; i < 32; ++i) s += "\xC3\xB1"; return s; }(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    fs::remove_all(iso.data_dir());
    std::string secret = resolve_runtime_secret("jwt_secret", c.configured);
    if (c.used) {
      EXPECT_EQ(secret, c.configured);
      EXPECT_FALSE(fs::exists(current_file())) << "a usable configured secret must not write the file";
    } else {
      EXPECT_NE(secret, c.configured);
      EXPECT_EQ(secret.size(), 64u);
      EXPECT_EQ(unprotect_for_user(stored()["jwt_secret"].get<std::string>()), secret);
    }
  }
}

// A generated secret uses only letters, digits, '-' and '_', and on disk it is prefixed and not
// readable as is. Later calls return the same value, even when the configured one is too short to
// use, while another name gets its own secret.
TEST_F(RuntimeSecrets, FreshSecretIsStoredProtectedAndStaysTheSameOnLaterStarts) {
  std::string first = resolve_runtime_secret("sqlite_encryption_key", "");
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const std::string on_disk = stored()["sqlite_encryption_key"].get<std::string>();
  EXPECT_TRUE(on_disk.starts_with(kUserKeyPrefix));
  EXPECT_EQ(on_disk.find(first), std::string::npos) << "the secret must not be stored in the clear";

  EXPECT_EQ(resolve_runtime_secret("sqlite_encryption_key", ""), first);
  EXPECT_EQ(resolve_runtime_secret("sqlite_encryption_key", "too-short"), first);
  EXPECT_NE(resolve_runtime_secret("jwt_secret", ""), first);
}

// Resolving secrets that already exist must leave the file as it was: same text, same modification
// time and same inode. The unchanged inode shows that no new file took its place, even one with
// identical content.
TEST_F(RuntimeSecrets, ALaterStartThatFindsItsSecretsWritesNothing) {
  resolve_runtime_secret("jwt_secret", "");
  resolve_runtime_secret("sqlite_encryption_key", "");
  const std::string before = read_file(current_file()).value_or("");
  const auto written = fs::last_write_time(current_file());
  struct stat first {};
  ASSERT_EQ(::stat(current_file().c_str(), &first), 0);

  resolve_runtime_secret("jwt_secret", "");
  resolve_runtime_secret("sqlite_encryption_key", "");
  struct stat second {};
  ASSERT_EQ(::stat(current_file().c_str(), &second), 0);
  EXPECT_EQ(read_file(current_file()).value_or(""), before);
  EXPECT_EQ(fs::last_write_time(current_file()), written);
  EXPECT_EQ(second.st_ino, first.st_ino) << "the file was not replaced";

  // A value kept in the clear by an older version is protected on the next start.
  write("local/sc/.runtime/runtime.dat", {{"jwt_secret", std::string(40, 'k')}});
  // The 40-character plain value is accepted and returned as is, and the file now holds it with
  // the protection prefix.
  EXPECT_EQ(resolve_runtime_secret("jwt_secret", ""), std::string(40, 'k'));
  EXPECT_TRUE(stored()["jwt_secret"].get<std::string>().starts_with(kUserKeyPrefix));
}

// Only permission bits are compared: the file is owner read/write, and both the .runtime and sc
// folders are owner-only.
TEST_F(RuntimeSecrets, FileAndFoldersAreOwnerOnly) {
  resolve_runtime_secret("jwt_secret", "");
  auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(perms(current_file()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(perms(data("local/sc/.runtime")), fs::perms::owner_all);
  EXPECT_EQ(perms(data("local/sc")), fs::perms::owner_all);
}

// local/security/runtime-secrets.json is the oldest plain layout. load_settings must carry all
// three secrets over and store each one re-protected in the current file. The emptied
// local/security folder must then be deleted.
TEST_F(RuntimeSecrets, MigratesPlainJsonFromTheOldestLocationAndRemovesTheEmptiedFolder) {
  write("local/security/runtime-secrets.json",
        {{"jwt_secret", kSecretA}, {"secret_encryption_key", kSecretB}, {"sqlite_encryption_key", kSecretC}});

  Settings s = load_settings();

  EXPECT_EQ(s.jwt_secret, kSecretA);
  EXPECT_EQ(s.secret_encryption_key, kSecretB);
  EXPECT_EQ(s.sqlite_encryption_key, kSecretC);
  EXPECT_FALSE(fs::exists(data("local/security")));
  json now = stored();
  for (const auto& [name, plain] :
       {std::pair{"jwt_secret", kSecretA}, {"secret_encryption_key", kSecretB}, {"sqlite_encryption_key", kSecretC}}) {
    const std::string value = now[name].get<std::string>();
    EXPECT_TRUE(value.starts_with(kUserKeyPrefix)) << name << " was not re-protected";
    EXPECT_EQ(unprotect_for_user(value), plain);
  }
}

// The older local/security/.runtime/runtime.dat and the oldest JSON file are both present. The
// runtime.dat value is taken and its folder removed, while the JSON file is left alone and still
// holds kSecretB.
TEST_F(RuntimeSecrets, WithBothOldFilesTheRuntimeDatOneWinsAndTheOtherStays) {
  write("local/security/.runtime/runtime.dat", {{"jwt_secret", kSecretA}});
  write("local/security/runtime-secrets.json", {{"jwt_secret", kSecretB}});

  EXPECT_EQ(resolve_runtime_secret("jwt_secret", ""), kSecretA);
  EXPECT_FALSE(fs::exists(data("local/security/.runtime")));
  EXPECT_TRUE(fs::exists(data("local/security/runtime-secrets.json")));
  EXPECT_EQ(json::parse(*read_file(data("local/security/runtime-secrets.json")))["jwt_secret"], kSecretB);
}

// A secret already in the current file is returned; the old JSON file neither replaces it nor is
// removed.
TEST_F(RuntimeSecrets, CurrentFileIsNeverOverwrittenByAnOldOne) {
  write("local/sc/.runtime/runtime.dat", {{"jwt_secret", kSecretA}});
  write("local/security/runtime-secrets.json", {{"jwt_secret", kSecretB}});

  EXPECT_EQ(resolve_runtime_secret("jwt_secret", ""), kSecretA);
  EXPECT_TRUE(fs::exists(data("local/security/runtime-secrets.json")));
}

// Keys the code does not use, such as installation_note, stay in the file when load_settings adds
// the missing secrets and when a later resolve runs.
TEST_F(RuntimeSecrets, UnknownKeysSurviveEveryRewrite) {
  write("local/sc/.runtime/runtime.dat", {{"installation_note", "kept"}, {"jwt_secret", kSecretA}});
  load_settings();
  resolve_runtime_secret("jwt_secret", "");
  json now = stored();
  EXPECT_EQ(now["installation_note"], "kept");
  EXPECT_TRUE(now.contains("secret_encryption_key"));
  EXPECT_TRUE(now.contains("sqlite_encryption_key"));
}

// Each case leaves the stored jwt_secret unusable: a value from another platform, a prefixed value
// that does not decode, a short plain value, a number, truncated JSON, or an array. The resolver
// must replace it with a fresh 64-character secret stored protected rather than fail.
TEST_F(RuntimeSecrets, UnreadableStoredValuesGiveFreshSecrets) {
  struct Case {
    std::string what;
    std::string file_text;
  };
  const Case cases[] = {
      {"value from another platform", json{{"jwt_secret", "dpapi:v1:AQAAANCMnd8BFdERjHoAwE/Cl+s="}}.dump()},
      {"damaged protected value", json{{"jwt_secret", "ukey:v1:not-base64!"}}.dump()},
      {"short plain value", json{{"jwt_secret", "short"}}.dump()},
      {"value that is not text", json{{"jwt_secret", 12345}}.dump()},
      {"invalid JSON", "{\"jwt_secret\": "},
      {"JSON that is not an object", "[\"" + kSecretA + "\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(current_file().parent_path());
    write_file_atomically(current_file(), c.file_text);
    std::string secret = resolve_runtime_secret("jwt_secret", "");
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(unprotect_for_user(stored()["jwt_secret"].get<std::string>()), secret);
  }
}

// Pointing XDG_CONFIG_HOME elsewhere moves the user key lookup, so the stored values no longer
// open and all three secrets are generated anew.
TEST_F(RuntimeSecrets, CopiedFileDoesNotOpenForAnotherUser) {
  const Settings original = load_settings();
  // Same data root, another user's key folder: as if the data had been copied.
  iso.env().set("XDG_CONFIG_HOME", (iso.root() / "other-user-config").string());

  const Settings elsewhere = load_settings();

  EXPECT_EQ(elsewhere.jwt_secret.size(), 64u);
  EXPECT_NE(elsewhere.jwt_secret, original.jwt_secret);
  EXPECT_NE(elsewhere.secret_encryption_key, original.secret_encryption_key);
  EXPECT_NE(elsewhere.sqlite_encryption_key, original.sqlite_encryption_key);
}

// reset_settings_for_tests makes the next read see the newly configured secrets. The stored value
// differs from both of them and appears under two names, yet it is listed once.
TEST_F(RuntimeSecrets, LegacyCandidatesSkipCurrentSecretsEmptiesAndRepeats) {
  // Earlier installation stored plain secrets; the environment now configures
  // new ones, so the stored values are what old data was written with.
  const std::string old_key = std::string(40, 'k');
  write("local/sc/.runtime/runtime.dat", {{"secret_encryption_key", old_key}, {"jwt_secret", old_key}});
  iso.env().set("JWT_SECRET", std::string(40, 'j'));
  iso.env().set("SECRET_ENCRYPTION_KEY", std::string(40, 's'));
  reset_settings_for_tests();

  EXPECT_EQ(legacy_secret_candidates(), std::vector<std::string>{old_key});
}

// load_settings stores exactly the secrets it uses, so the file holds only current values and no
// candidate remains.
TEST_F(RuntimeSecrets, LegacyCandidatesAreEmptyWhenTheFileHoldsTheCurrentSecrets) {
  load_settings();
  reset_settings_for_tests();
  EXPECT_TRUE(legacy_secret_candidates().empty());
}

TEST_F(RuntimeSecrets, LegacyCandidatesKeepOrderAndDropEmptyStoredValues) {
  const std::string old_encryption = std::string(40, 'e');
  const std::string old_jwt = std::string(40, 't');
  // Protected values are opened before comparing. They come back as secret_encryption_key first,
  // then jwt_secret.
  write("local/sc/.runtime/runtime.dat",
        {{"secret_encryption_key", protect_for_user(old_encryption)}, {"jwt_secret", protect_for_user(old_jwt)}});
  iso.env().set("JWT_SECRET", std::string(40, 'j'));
  iso.env().set("SECRET_ENCRYPTION_KEY", std::string(40, 's'));
  reset_settings_for_tests();
  EXPECT_EQ(legacy_secret_candidates(), (std::vector<std::string>{old_encryption, old_jwt}));

  // An empty value and one from another platform's scheme yield nothing, so the list is empty.
  write("local/sc/.runtime/runtime.dat", {{"secret_encryption_key", ""}, {"jwt_secret", "dpapi:v1:AAAA"}});
  EXPECT_TRUE(legacy_secret_candidates().empty());
}

// Several processes starting together on a fresh data root must agree on every
// secret: a lost key would leave the database unreadable for the others.
TEST_F(RuntimeSecrets, ConcurrentProcessesAgreeOnEverySecret) {
  // Four forked processes each load settings on the empty data root and report their three secrets
  // as one line. All lines must match, and a later load in this process must find those same
  // secrets.
  const auto lines = testing::run_in_forked_processes(4, [] {
    Settings s = load_settings();
    return s.jwt_secret + " " + s.secret_encryption_key + " " + s.sqlite_encryption_key;
  });
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_EQ(line, lines.front());

  const Settings after = load_settings();
  EXPECT_EQ(after.jwt_secret + " " + after.secret_encryption_key + " " + after.sqlite_encryption_key, lines.front());
}

}  // namespace
}  // namespace tikro::core
