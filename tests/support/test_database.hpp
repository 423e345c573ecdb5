#pragma once
// Which engine the store tests run on. A run with TIKRO_TEST_DATABASE=central
// (the CTest label "central", started by scripts/test.sh) puts every
// throw-away store in a fresh schema of the PostgreSQL database named by
// TIKRO_TEST_POSTGRES_DSN (a libpq connection string, key=value or URI);
// otherwise throw-away stores are SQLite files.
#include <filesystem>
#include <string>

namespace tikro::testing {

bool central_database();

// A schema of its own on the test server, dropped with everything in it
// when the object goes away.
class CentralSchema {
 public:
  CentralSchema();
  ~CentralSchema();
  CentralSchema(const CentralSchema&) = delete;
  CentralSchema& operator=(const CentralSchema&) = delete;

  const std::string& name() const { return name_; }
  // The test server's connection string, with the schema as search_path.
  const std::string& dsn() const { return dsn_; }

 private:
  std::string name_;
  std::string dsn_;
};

// "sqlite:///" + path.
std::string sqlite_address(const std::filesystem::path& path);

}  // namespace tikro::testing

// In a test body or SetUp: a test about SQLite files only runs on SQLite.
#define TIKRO_SQLITE_ONLY(reason) \
  if (::tikro::testing::central_database()) GTEST_SKIP() << "SQLite only: " << reason
