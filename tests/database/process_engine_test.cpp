// The engine of the process, built from the settings on first use.
#include <gtest/gtest.h>

#include "backend/core/settings.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "backend/database/session.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::db {
namespace {

TEST(ProcessEngine, OpensTheDataRootDatabaseAndRekeysOneUnderTheJwtSecret) {
  TIKRO_SQLITE_ONLY("the process engine keying its SQLCipher file");
  testing::IsolatedEnvironment env;
  const auto& settings = core::settings();
  const auto path = settings.database_file();
  ASSERT_EQ(path, env.data_dir() / "local/sqlite/tikro_kora_pos.db");
  ASSERT_FALSE(settings.jwt_secret.empty());
  ASSERT_NE(settings.jwt_secret, settings.sqlite_encryption_key);
  {
    // What an older installation left: the file keyed with the JWT secret.
    SqliteHandle db = open_sqlite(path.string(), true);
    apply_sqlcipher_pragmas(db.get(), settings.jwt_secret);
    exec_sqlite(db.get(), "CREATE TABLE stores (id INTEGER PRIMARY KEY, code TEXT); INSERT INTO stores VALUES (1, 'x');");
  }

  {
    auto session = SessionLocal(Intent::kRead);
    EXPECT_EQ(session->scalar_text("SELECT code FROM stores WHERE id = 1"), "x");
  }
  EXPECT_EQ(engine().database_url(), "sqlite:///" + path.generic_string());
  EXPECT_TRUE(encrypted_probe(path, settings.sqlite_encryption_key));
  EXPECT_FALSE(encrypted_probe(path, settings.jwt_secret));

  // Torn down and prepared again, it finds the file ready.
  reset_engine();
  {
    auto session = SessionLocal();
    session->execute("INSERT INTO stores VALUES (2, 'y')");
    session->commit();
  }
  dispose_engine();
  EXPECT_TRUE(encrypted_probe(path, settings.sqlite_encryption_key));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "recovery"));
  reset_engine();
}

}  // namespace
}  // namespace tikro::db
