// The bundled engine is SQLCipher 4.5.5 with OpenSSL, and it really encrypts.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_database.hpp"

namespace {

// Returns the first column of the first row as text, or an empty string when there is no row or
// the value is NULL.
std::string query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST(SqlcipherEngine, ReportsPinnedVersionAndEncryptsTheFile) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  // The folder is named after the process id so concurrent test runs do not share one file.
  auto dir = std::filesystem::temp_directory_path() / ("tikro-sqlcipher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "probe.db").string();
  // Removes a leftover file so the key below is applied to a new, empty database.
  std::filesystem::remove(path);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA key = 'probe-passphrase';", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(query_text(db, "PRAGMA cipher_version;"), "4.5.5 community");
  EXPECT_EQ(query_text(db, "PRAGMA cipher_provider;"), "openssl");
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES('secreto-visible');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 16u);
  // An encrypted file does not start with the plain 16-byte SQLite header.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  // The inserted text must not appear anywhere in the raw bytes.
  EXPECT_EQ(bytes.find("secreto-visible"), std::string::npos);

  // The wrong key does not open it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA key = 'otra';", nullptr, nullptr, nullptr);
  EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
}

}  // namespace
