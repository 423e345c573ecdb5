/*
 * Chooses the test engine and prepares PostgreSQL schemas: central_database reads
 * TIKRO_TEST_DATABASE, and CentralSchema creates a uniquely named schema on the server named by
 * TIKRO_TEST_POSTGRES_DSN, builds a connection string with that schema as search_path, and drops
 * it with CASCADE on destruction. Each server statement gets its own short libpq connection.
 */
#include "tests/support/test_database.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string_view>

namespace tikro::testing {
namespace {

std::string server_dsn() {
  const char* dsn = std::getenv("TIKRO_TEST_POSTGRES_DSN");
  // An empty variable counts as unset.
  if (dsn == nullptr || *dsn == '\0') {
    throw std::runtime_error(
        "TIKRO_TEST_DATABASE=central needs TIKRO_TEST_POSTGRES_DSN (scripts/test.sh starts a server and sets it)");
  }
  return dsn;
}

// Runs one statement on the test server with a connection of its own.
void run_on_server(const std::string& dsn, const std::string& sql) {
  PGconn* conn = PQconnectdb(dsn.c_str());
  std::string error;
  // The connection is always finished before any error is thrown, so a failing statement doesn't
  // leave it open.
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    // Only PGRES_COMMAND_OK counts as success, because the statements run here return no rows.
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(conn);
  if (!error.empty()) throw std::runtime_error("test database server: " + error);
}

std::string with_search_path(const std::string& dsn, const std::string& schema) {
  if (dsn.starts_with("postgresql://") || dsn.starts_with("postgres://")) {
    return dsn + (dsn.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  }
  return dsn + " options='-csearch_path=" + schema + "'";
}

}  // namespace

bool central_database() {
  const char* engine = std::getenv("TIKRO_TEST_DATABASE");
  return engine != nullptr && std::string_view(engine) == "central";
}

CentralSchema::CentralSchema() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The name joins the process id, a per-process counter and a random number below 100000, e.g.
  // t_4242_0_31337, so it differs across parallel processes and objects; it holds only letters,
  // digits and underscores, so it goes unquoted into SQL.
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random() % 100000);
  const std::string server = server_dsn();
  run_on_server(server, "CREATE SCHEMA " + name_);
  dsn_ = with_search_path(server, name_);
}

CentralSchema::~CentralSchema() {
  try {
    // Any throw, including a missing connection string, is swallowed because a destructor must not
    // throw.
    run_on_server(server_dsn(), "DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
  } catch (...) {
    // A schema left behind goes with the throw-away server.
  }
}

std::string sqlite_address(const std::filesystem::path& path) { return "sqlite:///" + path.string(); }

}  // namespace tikro::testing
