// Preparation of the encrypted database file: modes, migration, re-keying and
// files set aside.
#include <gtest/gtest.h>

#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "tests/database/scratch.hpp"

namespace tikro::db {
namespace {

namespace fs = std::filesystem;
using dbtest::file_bytes;
using dbtest::Scratch;
using dbtest::ScopedEnv;

const std::string kKey = "current-sqlite-encryption-key";
const std::string kSecretKey = "current-secret-encryption-key";
const std::string kJwt = "current-jwt-secret";

bool has_plaintext_header(const fs::path& path) { return file_bytes(path).starts_with(std::string("SQLite format 3\0", 16)); }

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

  ScopedEnv encryption_{"TIKRO_SQLITE_ENCRYPTION", std::nullopt};
  Scratch dir_;
  fs::path db_path_ = dir_ / "local/sqlite/tikro_kora_pos.db";
};

TEST_F(EncryptedSqliteTest, NewDatabaseIsEncryptedAndEnforcesForeignKeys) {
  auto engine = make_engine(config());
  EXPECT_EQ(engine->database_url(), "sqlite:///" + db_path_.generic_string());
  {
    Session s(engine);
    s.execute_script(
        "CREATE TABLE stores (id INTEGER PRIMARY KEY);"
        "CREATE TABLE items (id INTEGER PRIMARY KEY, store_id INTEGER REFERENCES stores(id), name TEXT);");
    s.execute("INSERT INTO items (name) VALUES ('secreto-visible')");
    EXPECT_THROW(s.execute("INSERT INTO items (store_id) VALUES (99)"), DatabaseError);
    s.commit();
  }
  engine->dispose();
  EXPECT_FALSE(has_plaintext_header(db_path_));
  EXPECT_EQ(file_bytes(db_path_).find("secreto-visible"), std::string::npos);
  EXPECT_TRUE(encrypted_probe(db_path_, kKey));
  EXPECT_FALSE(encrypted_probe(db_path_, kJwt));
  EXPECT_TRUE(plaintext_probe_unreadable(db_path_));
}

}  // namespace
}  // namespace tikro::db
