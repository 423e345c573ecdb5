// Preparation of the encrypted database file: modes, migration, re-keying and
// files set aside.
#include <gtest/gtest.h>

#include "backend/core/atomic_file.hpp"
#include "backend/core/fernet.hpp"
#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/kept_page_key.hpp"
#include "backend/database/sqlcipher_keys.hpp"
#include "backend/database/session.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "backend/database/unreadable_files.hpp"
#include "tests/database/scratch.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::db {
namespace {

namespace fs = std::filesystem;
using dbtest::file_bytes;
using dbtest::Scratch;
using dbtest::ScopedEnv;

const std::string kKey = "current-sqlite-encryption-key";
const std::string kSecretKey = "current-secret-encryption-key";
const std::string kJwt = "current-jwt-secret";
const std::string kPlaintextHeader("SQLite format 3\0", 16);
const std::string kMarker = "marcador-en-claro-ñandú";

bool has_plaintext_header(const fs::path& path) { return file_bytes(path).starts_with(kPlaintextHeader); }

// Everything a database holds, as comparable text: schema (tables, indexes,
// triggers, views), every row of every table, the autoincrement counters and
// the user version.
std::string snapshot(sqlite3* db) {
  std::string out;
  auto dump = [&](const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    check_sqlite(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        auto text = sqlite3_column_text(stmt, i);
        out += std::to_string(sqlite3_column_type(stmt, i)) + ":" +
               (text ? reinterpret_cast<const char*>(text) : "NULL") + "|";
      }
      out += "\n";
    }
    sqlite3_finalize(stmt);
    check_sqlite(db, rc);
  };
  dump("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  std::vector<std::string> tables;
  {
    sqlite3_stmt* stmt = nullptr;
    check_sqlite(db, sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                                        &stmt, nullptr));
    while (sqlite3_step(stmt) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  for (const auto& t : tables) {
    out += "table " + t + "\n";
    dump("SELECT * FROM \"" + t + "\" ORDER BY rowid");
  }
  dump("PRAGMA user_version");
  return out;
}

// A database as an older installation left it: plaintext, with an
// autoincrement counter ahead of the rows, an index, a trigger and a view.
void make_plaintext_database(const fs::path& path) {
  fs::create_directories(path.parent_path());
  SqliteHandle db = open_sqlite(path.string(), true);
  exec_sqlite(db.get(), R"sql(
    CREATE TABLE stores (id INTEGER PRIMARY KEY, code VARCHAR(50) NOT NULL, CONSTRAINT uq_stores_code UNIQUE (code));
    CREATE TABLE sales (id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER REFERENCES stores(id),
                        total NUMERIC(14, 2), note TEXT, photo BLOB, created_at DATETIME);
    CREATE INDEX ix_sales_store_id ON sales (store_id);
    CREATE TRIGGER sales_nonnegative BEFORE INSERT ON sales WHEN NEW.total < 0
      BEGIN SELECT RAISE(ABORT, 'invalid_total'); END;
    CREATE VIEW sale_totals AS SELECT store_id, sum(total) AS total FROM sales GROUP BY store_id;
    INSERT INTO stores VALUES (1, 'principal');
    INSERT INTO sales (store_id, total, note, photo, created_at)
      VALUES (1, '12.50', 'marcador-en-claro-ñandú', x'00ff10', '2026-06-01 14:05:09.123456');
    INSERT INTO sales (store_id, total, note) VALUES (1, 2.675, NULL);
    INSERT INTO sales (store_id, total, note) VALUES (1, 7, 'borrada');
    DELETE FROM sales WHERE note = 'borrada';
    PRAGMA user_version = 7;
  )sql");
}

std::string plaintext_snapshot(const fs::path& path) {
  SqliteHandle db = open_sqlite(path.string(), false);
  return snapshot(db.get());
}

std::string encrypted_snapshot(const fs::path& path, const std::string& key) {
  SqliteHandle db = open_sqlite(path.string(), false);
  apply_sqlcipher_pragmas(db.get(), key);
  return snapshot(db.get());
}

void make_keyed_database(const fs::path& path, const std::string& key) {
  fs::create_directories(path.parent_path());
  SqliteHandle db = open_sqlite(path.string(), true);
  apply_sqlcipher_pragmas(db.get(), key);
  exec_sqlite(db.get(),
              "CREATE TABLE stores (id INTEGER PRIMARY KEY, code TEXT);"
              "INSERT INTO stores VALUES (1, 'principal'), (2, 'segunda');");
}

// Files anywhere under `root` that still hold plaintext database content.
std::vector<fs::path> plaintext_copies(const fs::path& root) {
  std::vector<fs::path> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = file_bytes(entry.path());
    if (bytes.starts_with(kPlaintextHeader) || bytes.find(kMarker) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

class EncryptedSqliteTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_engine(); }

  EngineConfig config() const {
    EngineConfig c;
    c.database_url = dbtest::sqlite_address(db_path_);
    c.key_material = kKey;
    c.legacy_key_materials = {kSecretKey, kJwt};
    return c;
  }

  std::string prepare() {
    reset_encrypted_sqlite_state();
    auto c = config();
    return prepare_sqlite_database_url(c.database_url, c.key_material, c.legacy_key_materials);
  }

  fs::path sibling(const char* suffix) const { return db_path_.parent_path() / (db_path_.filename().string() + suffix); }
  fs::path recovery() const { return db_path_.parent_path() / "recovery"; }

  ScopedEnv encryption_{"TIKRO_SQLITE_ENCRYPTION", std::nullopt};
  ScopedEnv zone_{"TZ", "UTC"};
  Scratch dir_;
  fs::path data_root_ = dir_ / "data";
  fs::path temp_ = dir_ / "tmp";
  ScopedEnv tmpdir_{"TMPDIR", temp_.string()};
  fs::path db_path_ = data_root_ / "local/sqlite/tikro_kora_pos.db";
};

TEST_F(EncryptedSqliteTest, NewDatabaseIsEncryptedAndEnforcesForeignKeys) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  auto engine = make_engine(config());
  EXPECT_EQ(engine->database_url(), "sqlite:///" + db_path_.generic_string());
  {
    Session s(engine);
    s.execute_script(
        "CREATE TABLE stores (id INTEGER PRIMARY KEY);"
        "CREATE TABLE items (id INTEGER PRIMARY KEY, store_id INTEGER REFERENCES stores(id), name TEXT);");
    s.execute("INSERT INTO items (name) VALUES (?)", {kMarker});
    EXPECT_THROW(s.execute("INSERT INTO items (store_id) VALUES (99)"), DatabaseError);
    s.commit();
    EXPECT_EQ(s.scalar_int("PRAGMA cipher_page_size"), 4096);
    EXPECT_EQ(s.scalar_int("PRAGMA kdf_iter"), 256000);
    EXPECT_EQ(s.scalar_text("PRAGMA cipher_hmac_algorithm"), "HMAC_SHA512");
    EXPECT_EQ(s.scalar_text("PRAGMA cipher_kdf_algorithm"), "PBKDF2_HMAC_SHA512");
    EXPECT_EQ(s.scalar_int("PRAGMA foreign_keys"), 1);
  }
  engine->dispose();
  EXPECT_FALSE(has_plaintext_header(db_path_));
  EXPECT_TRUE(plaintext_copies(data_root_).empty());
  EXPECT_TRUE(encrypted_probe(db_path_, kKey));
  EXPECT_FALSE(encrypted_probe(db_path_, kJwt));
  EXPECT_TRUE(plaintext_probe_unreadable(db_path_));
}

TEST_F(EncryptedSqliteTest, PlaintextDatabaseBecomesSqlcipherWithSchemaRowsAndCounters) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_plaintext_database(db_path_);
  const std::string before = plaintext_snapshot(db_path_);
  ASSERT_NE(before.find("sqlite_sequence"), std::string::npos);

  auto engine = make_engine(config());

  EXPECT_FALSE(has_plaintext_header(db_path_));
  EXPECT_EQ(encrypted_snapshot(db_path_, kKey), before);
  EXPECT_FALSE(fs::exists(sibling(".sqlcipher.tmp")));
  EXPECT_EQ(plaintext_copies(data_root_), std::vector<fs::path>{});
  EXPECT_EQ(plaintext_copies(temp_), std::vector<fs::path>{});

  // The counter continues past the deleted row, and the trigger still works.
  Session s(engine);
  EXPECT_EQ(s.insert_returning_id("INSERT INTO sales (store_id, total) VALUES (1, '1.00')"), 4);
  try {
    s.execute("INSERT INTO sales (store_id, total) VALUES (1, '-1')");
    FAIL() << "trigger lost";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "invalid_total");
  }
  EXPECT_EQ(s.scalar_decimal("SELECT total FROM sales WHERE id = 2", 2), core::Decimal::from_string("2.68"));
}

TEST_F(EncryptedSqliteTest, AFailedMigrationLeavesThePlaintextFileUntouched) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_plaintext_database(db_path_);
  {
    SqliteHandle db = open_sqlite(db_path_.string(), false);
    exec_sqlite(db.get(), "CREATE TABLE filler (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 400) INSERT INTO filler SELECT hex(randomblob(100)) FROM n;");
  }
  // Damage a page of table data, leaving the schema page readable.
  std::string bytes = file_bytes(db_path_);
  ASSERT_GT(bytes.size(), 10u * 4096);
  for (std::size_t i = 8 * 4096; i < 9 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  core::write_file_atomically(db_path_, bytes);

  EXPECT_THROW(prepare(), DatabaseError);
  EXPECT_EQ(file_bytes(db_path_), bytes);
  EXPECT_FALSE(fs::exists(sibling(".sqlcipher.tmp")));
  EXPECT_FALSE(fs::exists(recovery()));
}

TEST_F(EncryptedSqliteTest, DatabaseUnderALegacyKeyIsRekeyedInPlaceOnce) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_keyed_database(db_path_, kJwt);
  core::write_file_atomically(sibling(".enc"), "stale");
  const std::string before = encrypted_snapshot(db_path_, kJwt);

  prepare();
  EXPECT_TRUE(encrypted_probe(db_path_, kKey));
  EXPECT_FALSE(encrypted_probe(db_path_, kJwt));
  EXPECT_EQ(encrypted_snapshot(db_path_, kKey), before);
  EXPECT_FALSE(fs::exists(sibling(".enc")));

  // The next start finds it ready: the file is not rewritten.
  const std::string rekeyed = file_bytes(db_path_);
  prepare();
  EXPECT_EQ(file_bytes(db_path_), rekeyed);
  EXPECT_FALSE(fs::exists(recovery()));
}

TEST_F(EncryptedSqliteTest, EncryptionSwitchedOffGivesPlainMode) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  struct Case {
    const char* value;
    bool encrypted;
  };
  const Case cases[] = {{"  OFF ", false}, {"0", false}, {"no", false}, {"False\t", false},
                        {"1", true},       {"on", true}, {"", true},    {"disabled", true}};
  for (const auto& c : cases) {
    ScopedEnv env("TIKRO_SQLITE_ENCRYPTION", c.value);
    EXPECT_EQ(sqlite_encryption_enabled(), c.encrypted) << '"' << c.value << '"';
  }

  ScopedEnv off("TIKRO_SQLITE_ENCRYPTION", "  OFF ");
  make_plaintext_database(db_path_);
  const std::string bytes = file_bytes(db_path_);
  const std::string address = "sqlite:///" + db_path_.string();
  EXPECT_EQ(prepare_sqlite_database_url(address, kKey, {kJwt}), address);
  EXPECT_FALSE(sqlcipher_mode_enabled());
  EXPECT_FALSE(static_cast<bool>(sqlite_connect_hook()));  // nothing runs on connect
  EXPECT_EQ(file_bytes(db_path_), bytes);

  reset_encrypted_sqlite_state();
  auto engine = make_engine(config());
  Session s(engine);
  EXPECT_EQ(s.scalar_int("PRAGMA foreign_keys"), 1);  // enforced without encryption as well
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM sales"), 2);
}

TEST_F(EncryptedSqliteTest, AKeyThatDoesNotOpenTheFileFailsWithTheTextTheLauncherRecognises) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_keyed_database(db_path_, kKey);
  auto expect_not_a_database = [](const std::function<void()>& open) {
    try {
      open();
      FAIL() << "the file opened";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseErrorKind::kNotADatabase);
      EXPECT_EQ(std::string(e.what()), kNotADatabaseMessage);
    }
  };
  // A connection set up under another key fails at connect.
  expect_not_a_database([&] {
    SqliteConnection c(db_path_.string(), [](sqlite3* db) { apply_sqlcipher_pragmas(db, kJwt); });
  });
  // Encryption switched off on an encrypted store: the first query fails.
  ScopedEnv off("TIKRO_SQLITE_ENCRYPTION", "off");
  auto engine = make_engine(config());
  expect_not_a_database([&] {
    Session s(engine, Intent::kRead);
    s.query("SELECT count(*) FROM stores");
  });
}

TEST_F(EncryptedSqliteTest, ServerAddressIsReturnedUnchangedAndNeverShownInErrors) {
  // Nothing listens on port 1 of the loopback address: the connection fails at once.
  const std::string address = "postgresql://tikro:s3cr3t-pass@127.0.0.1:1/tikro";
  EXPECT_EQ(prepare_sqlite_database_url(address, kKey, {}), address);
  EXPECT_FALSE(sqlcipher_mode_enabled());
  EngineConfig c;
  c.database_url = address;
  auto engine = make_engine(c);
  EXPECT_EQ(engine->dialect(), Dialect::kPostgres);
  try {
    engine->acquire();
    FAIL() << "a connection opened where no server listens";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("could not connect"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(sqlcipher_mode_enabled());
}

TEST_F(EncryptedSqliteTest, EncFileMigratesUnderAnyKnownKey) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  for (const auto& key : {kKey, kSecretKey, kJwt}) {
    SCOPED_TRACE(key);
    fs::remove_all(data_root_);
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    const fs::path made = dir_ / "source.db";
    fs::remove(made);
    make_plaintext_database(made);
    const std::string before = plaintext_snapshot(made);
    fs::create_directories(db_path_.parent_path());
    core::write_file_atomically(sibling(".enc"),
                                core::fernet_encrypt(core::fernet_key_for_material(key), file_bytes(made)) + "\n");
    fs::remove(made);
    // A plaintext database beside the `.enc` is replaced by the `.enc` content.
    {
      SqliteHandle db = open_sqlite(db_path_.string(), true);
      exec_sqlite(db.get(), "CREATE TABLE stale (x); INSERT INTO stale VALUES ('old plaintext');");
    }

    prepare();
    EXPECT_EQ(encrypted_snapshot(db_path_, kKey), before);
    EXPECT_FALSE(fs::exists(sibling(".enc")));
    EXPECT_FALSE(fs::exists(sibling(".sqlcipher.tmp")));
    EXPECT_FALSE(fs::exists(recovery()));
    ASSERT_TRUE(fs::is_directory(migration_temp_folder()));
    EXPECT_EQ(migration_temp_folder(), temp_ / "TIKRO Brio" / "migration");
    EXPECT_TRUE(fs::is_empty(migration_temp_folder()));
    EXPECT_EQ(plaintext_copies(data_root_), std::vector<fs::path>{});
    EXPECT_EQ(plaintext_copies(temp_), std::vector<fs::path>{});
  }
}

TEST_F(EncryptedSqliteTest, UnreadableFilesAreSetAsideWithTheirNoteAndANewDatabaseStarts) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> moved;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"file under an unknown key", [&] { make_keyed_database(db_path_, "somebody else's key"); },
       {"tikro_kora_pos.db"}, "sqlcipher-invalid-key"},
      {"not a database",
       [&] {
         fs::create_directories(db_path_.parent_path());
         core::write_file_atomically(db_path_, std::string(5000, 'x'));
       },
       {"tikro_kora_pos.db"}, "sqlcipher-invalid-key"},
      {".enc under an unknown key",
       [&] {
         make_keyed_database(db_path_, "somebody else's key");
         core::write_file_atomically(
             sibling(".enc"), core::fernet_encrypt(core::fernet_key_for_material("unknown"), "data"));
       },
       {"tikro_kora_pos.db", "tikro_kora_pos.db.enc"}, "fernet-invalid-key"},
  };
  testing::FixedClock clock(1780322709);  // 2026-06-01 14:05:09 UTC
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_root_);
    fs::create_directories(temp_);
    c.make();
    reset_engine();
    auto engine = make_engine(config());

    const std::string stem = "unreadable-2026-06-01--14-05-09";
    EXPECT_EQ(file_bytes(recovery() / (stem + ".txt")),
              "TIKRO Brio separo estos archivos porque la base local no se pudo abrir con la llave actual.\n"
              "Motivo: " + c.reason + "\n"
              "Fecha: 2026-06-01--14-05-09\n"
              "La aplicacion iniciara una base local nueva.");
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(recovery())) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected{stem + ".txt"};
    for (const auto& m : c.moved) expected.push_back(stem + "-" + m);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    Session s(engine);
    EXPECT_EQ(s.scalar_int("SELECT count(*) FROM sqlite_master"), 0);
    s.execute("CREATE TABLE t (x)");
    s.commit();
    EXPECT_TRUE(encrypted_probe(db_path_, kKey));
    engine->dispose();
  }
}

TEST_F(EncryptedSqliteTest, NameCollisionsInRecoveryGetNumbers) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  for (int i = 0; i < 3; ++i) {
    make_keyed_database(db_path_, "unknown");
    core::write_file_atomically(sibling("-shm"), "shm");
    auto result = set_unreadable_files_aside(db_path_, "sqlcipher-invalid-key", "2026-06-01--14-05-09");
    EXPECT_EQ(result.moved.size(), 2u);
  }
  for (const char* name :
       {"unreadable-2026-06-01--14-05-09-tikro_kora_pos.db", "unreadable-2026-06-01--14-05-09-02-tikro_kora_pos.db",
        "unreadable-2026-06-01--14-05-09-03-tikro_kora_pos.db", "unreadable-2026-06-01--14-05-09-tikro_kora_pos.db-shm",
        "unreadable-2026-06-01--14-05-09-02-tikro_kora_pos.db-shm",
        "unreadable-2026-06-01--14-05-09-03-tikro_kora_pos.db-shm", "unreadable-2026-06-01--14-05-09.txt"}) {
    EXPECT_TRUE(fs::exists(recovery() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(db_path_));
}

TEST_F(EncryptedSqliteTest, ZeroByteFileIsKeptAsTheEmptyEncryptedDatabase) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  fs::create_directories(db_path_.parent_path());
  core::write_file_atomically(db_path_, "");
  auto engine = make_engine(config());
  EXPECT_TRUE(fs::exists(db_path_));
  EXPECT_FALSE(fs::exists(recovery()));
  Session s(engine);
  s.execute("CREATE TABLE t (x)");
  s.execute("INSERT INTO t VALUES (?)", {kMarker});
  s.commit();
  EXPECT_TRUE(encrypted_probe(db_path_, kKey));
  EXPECT_TRUE(plaintext_copies(data_root_).empty());
}

TEST_F(EncryptedSqliteTest, TheHandedOverPageKeyOpensTheFileAndAWrongOneIsIgnored) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_keyed_database(db_path_, kKey);
  const std::string snapshot_before = encrypted_snapshot(db_path_, kKey);
  prepare();
  const auto handed = page_key_hand_over();
  ASSERT_TRUE(handed.has_value());
  ASSERT_EQ(handed->size(), 2u + 64 + 32 + 1);
  EXPECT_TRUE(handed->starts_with("x'") && handed->ends_with("'"));
  // The engine takes the text as it is: key and salt.
  {
    SqliteHandle db = open_sqlite(db_path_.string(), false);
    exec_sqlite(db.get(), ("PRAGMA key = \"" + *handed + "\"").c_str());
    EXPECT_EQ(snapshot(db.get()), snapshot_before);
  }
  std::string wrong_key = *handed;
  wrong_key[2] = wrong_key[2] == '0' ? '1' : '0';
  std::string wrong_salt = *handed;
  wrong_salt[2 + 64] = wrong_salt[2 + 64] == '0' ? '1' : '0';
  for (const std::string& offered : {*handed, wrong_key, wrong_salt, std::string("x'00'"), std::string()}) {
    reset_engine();
    offer_page_key(offered);
    auto engine = make_engine(config());
    Session s(engine);
    EXPECT_EQ(s.scalar_int("SELECT count(*) FROM stores"), 2);
    s.rollback();
    engine->dispose();
    EXPECT_EQ(page_key_hand_over(), handed) << "the checked key of the file, whatever was offered";
  }
  EXPECT_EQ(encrypted_snapshot(db_path_, kKey), snapshot_before);
}

TEST_F(EncryptedSqliteTest, AStartKeepsThePageKeyProtectedAndTheNextStartOpensWithoutDerivingOrWriting) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_keyed_database(db_path_, kKey);
  prepare();
  const auto handed = page_key_hand_over();
  ASSERT_TRUE(handed.has_value());
  const fs::path kept = kept_page_key_file(db_path_);
  const std::string stored = file_bytes(kept);
  EXPECT_TRUE(stored.starts_with("ukey:v1:")) << "kept only in protected form";
  EXPECT_EQ(stored.find(handed->substr(2, 64)), std::string::npos);
  EXPECT_EQ(stored.find(sqlcipher_passphrase(kKey)), std::string::npos);
  EXPECT_EQ(fs::status(kept).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  const auto derived = page_key_derivations();
  const auto written = fs::last_write_time(kept);
  prepare();
  auto engine = make_engine(config());
  Session s(engine);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM stores"), 2);
  s.rollback();
  engine->dispose();
  EXPECT_EQ(page_key_derivations(), derived) << "the kept key opened the file";
  EXPECT_EQ(page_key_hand_over(), handed);
  EXPECT_EQ(file_bytes(kept), stored) << "a start that changes nothing writes nothing";
  EXPECT_EQ(fs::last_write_time(kept), written);
}

TEST_F(EncryptedSqliteTest, AKeptKeyServesOnlyItsFileAndPassphraseAndAWrongOneIsReplaced) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  // The file is still under an earlier secret, and the key of that secret is
  // kept: the start must not take it for the current one, but re-key the file.
  make_keyed_database(db_path_, kJwt);
  const std::string salt = *sqlcipher_file_salt(db_path_);
  const std::string old_passphrase = sqlcipher_passphrase(kJwt);
  const std::string old_key = sqlcipher_page_key(old_passphrase, salt);
  keep_page_key(db_path_, old_passphrase, salt, old_key);
  ASSERT_EQ(kept_page_key(db_path_, old_passphrase, salt), old_key);
  EXPECT_FALSE(kept_page_key(db_path_, sqlcipher_passphrase(kKey), salt).has_value());
  EXPECT_FALSE(kept_page_key(dir_ / "other.db", old_passphrase, salt).has_value());
  EXPECT_FALSE(kept_page_key(db_path_, old_passphrase, std::string(16, 'x')).has_value());

  prepare();
  EXPECT_TRUE(encrypted_probe(db_path_, kKey));
  EXPECT_FALSE(encrypted_probe(db_path_, kJwt));

  // A kept key that does not open the file (damaged, or from a copy) is
  // replaced by the derived one.
  const std::string passphrase = sqlcipher_passphrase(kKey);
  const std::string rekeyed_salt = *sqlcipher_file_salt(db_path_);
  const std::string right = sqlcipher_page_key(passphrase, rekeyed_salt);
  std::string wrong = right;
  wrong[2] = wrong[2] == '0' ? '1' : '0';
  keep_page_key(db_path_, passphrase, rekeyed_salt, wrong);
  const auto derived = page_key_derivations();
  prepare();
  EXPECT_EQ(page_key_derivations(), derived + 1);
  EXPECT_EQ(kept_page_key(db_path_, passphrase, rekeyed_salt), right);
}

TEST_F(EncryptedSqliteTest, NoPageKeyIsHandedOverWithoutSqlcipher) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  reset_encrypted_sqlite_state();
  EXPECT_FALSE(page_key_hand_over().has_value());
  ScopedEnv off{"TIKRO_SQLITE_ENCRYPTION", "off"};
  prepare();
  EXPECT_FALSE(page_key_hand_over().has_value());
}

TEST_F(EncryptedSqliteTest, ResetPreparesAgainFromScratch) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  make_keyed_database(db_path_, "unknown");
  {
    auto engine = make_engine(config());  // sets the file aside
    Session s(engine);
    s.execute("CREATE TABLE t (x)");
    s.commit();
  }
  reset_engine();
  EXPECT_FALSE(sqlcipher_mode_enabled());
  EXPECT_FALSE(static_cast<bool>(sqlite_connect_hook()));
}

}  // namespace
}  // namespace tikro::db
