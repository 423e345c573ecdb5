// What the database encryption derives from the runtime secrets. Files of
// older installations were keyed this way, so the forms must not drift.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/sqlcipher_keys.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "tests/database/scratch.hpp"
#include "tests/support/forked_processes.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::db {
namespace {

TEST(SqlcipherKeys, PassphraseIsLowercaseHexSha256OfTheUtf8Material) {
  TIKRO_SQLITE_ONLY("SQLCipher keys");
  struct Case {
    const char* material;
    const char* passphrase;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"\xc3\xb1", "024bb90888ca89a15a19e9bdd8c712bfb070465fce1ef25e43c170ea44fc5e5f"},  // "ñ" in UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(sqlcipher_passphrase(c.material), c.passphrase) << c.material;
}

TEST(SqlcipherKeys, AFileKeyedWithThePassphraseTextOpensUnderItsMaterial) {
  TIKRO_SQLITE_ONLY("SQLCipher keys");
  dbtest::Scratch dir;
  const auto path = dir / "older.db";
  {
    // As an older installation wrote it: the passphrase given as text.
    SqliteHandle db = open_sqlite(path.string(), true);
    exec_sqlite(db.get(), "PRAGMA key = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';"
                          "CREATE TABLE t (x);");
  }
  EXPECT_TRUE(encrypted_probe(path, "abc"));
  EXPECT_FALSE(encrypted_probe(path, "abd"));
}

// The page key derived here must be the one the engine derives, or every
// connection falls back to the engine's slow derivation.
TEST(SqlcipherKeys, ThePageKeyOfAPassphraseAndTheFileSaltOpensTheFile) {
  TIKRO_SQLITE_ONLY("SQLCipher keys");
  dbtest::Scratch dir;
  const auto path = dir / "keyed.db";
  {
    SqliteHandle db = open_sqlite(path.string(), true);
    apply_sqlcipher_pragmas(db.get(), "abc");
    exec_sqlite(db.get(), "CREATE TABLE t (x); INSERT INTO t VALUES (42);");
  }
  const auto salt = sqlcipher_file_salt(path);
  ASSERT_TRUE(salt.has_value());
  EXPECT_EQ(salt->size(), 16u);
  auto opens_with = [&](const std::string& raw) {
    SqliteHandle db = open_sqlite(path.string(), false);
    exec_sqlite(db.get(), ("PRAGMA key = \"" + raw + "\"").c_str());
    try {
      exec_sqlite(db.get(), "SELECT x FROM t");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::string raw = sqlcipher_page_key(sqlcipher_passphrase("abc"), *salt);
  EXPECT_EQ(raw.size(), 67u);
  EXPECT_TRUE(raw.starts_with("x'") && raw.ends_with("'"));
  EXPECT_TRUE(opens_with(raw));
  EXPECT_FALSE(opens_with(sqlcipher_page_key(sqlcipher_passphrase("abd"), *salt)));
  EXPECT_FALSE(opens_with(sqlcipher_page_key(sqlcipher_passphrase("abc"), std::string(16, '\0'))));
}

TEST(SqlcipherKeys, PlainMissingAndShortFilesHaveNoSalt) {
  TIKRO_SQLITE_ONLY("SQLCipher keys");
  dbtest::Scratch dir;
  {
    SqliteHandle db = open_sqlite((dir / "plain.db").string(), true);
    exec_sqlite(db.get(), "CREATE TABLE t (x);");
  }
  std::ofstream(dir / "short.db") << "0123456789";
  std::ofstream(dir / "empty.db") << "";
  for (const char* name : {"plain.db", "short.db", "empty.db", "missing.db"}) {
    EXPECT_FALSE(sqlcipher_file_salt(dir / name).has_value()) << name;
  }
}

// Reading the salt while this process writes must not release the write lock
// it holds: another process that could then write too would break the store.
TEST(SqlcipherKeys, ReadingTheSaltKeepsThisProcesssLocksOnTheFile) {
  TIKRO_SQLITE_ONLY("SQLCipher keys");
  dbtest::Scratch dir;
  const auto path = dir / "locked.db";
  SqliteHandle writer = open_sqlite(path.string(), true);
  apply_sqlcipher_pragmas(writer.get(), "abc");
  exec_sqlite(writer.get(), "CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  ASSERT_TRUE(sqlcipher_file_salt(path).has_value());
  // Another process asks the kernel who holds SQLite's reserved byte (a
  // forked child cannot ask SQLite: it inherits the parent's view of its own
  // locks).
  const auto outcome = testing::run_in_forked_processes(1, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000001;  // the reserved byte, right after the pending byte
    probe.l_len = 1;
    const bool asked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0;
    if (fd >= 0) ::close(fd);
    if (!asked) return std::string("could not ask");
    return std::string(probe.l_type == F_UNLCK ? "free" : "busy");
  });
  EXPECT_EQ(outcome, std::vector<std::string>{"busy"});
  exec_sqlite(writer.get(), "COMMIT");
}

TEST(SqlcipherKeys, DeduplicatedListsDropEmptyTextsAndRepeatsKeepingTheFirst) {
  TIKRO_SQLITE_ONLY("SQLCipher keys");
  EXPECT_EQ(deduplicated_key_materials({"b", "", "a", "b", "c", "a", ""}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(deduplicated_key_materials({"", ""}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tikro::db
