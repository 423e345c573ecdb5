#pragma once
// The PostgreSQL implementation of Connection (central mode), over libpq.
//
// Opening: the connection string is used as it is, with sslmode=require,
// connect_timeout=10 and TCP keepalives unless it says otherwise; then the
// session is set to UTC, ISO dates, UTF-8 and a lock_timeout of the busy
// timeout. Statements: `?` placeholders are numbered once per statement text
// (placeholders.hpp, cached per connection); values are sent apart from the
// SQL in text form (bytes as bytea in binary form) with their types left to
// the server; results come back as text and are read into the stored forms of
// Row: integers and booleans (1/0) as integers, double precision as REAL,
// bytea as Blob, NUMERIC and dates as their exact text, date-times in the
// stored form "YYYY-MM-DD HH:MM:SS.ffffff".
// Errors: SQLSTATE class 23 and raised exceptions (P0001, e.g. the stock
// triggers' "invalid_stock_quantity") are kConstraint; lock timeouts,
// deadlocks and serialization failures are kBusy; the message is the
// server's primary message without values.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "backend/database/connection.hpp"
#include "backend/database/placeholders.hpp"

struct pg_conn;
struct pg_result;

namespace tikro::db {

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(const std::string& dsn, std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);
  ~PostgresConnection() override;
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  Dialect dialect() const noexcept override { return Dialect::kPostgres; }

  std::int64_t execute(std::string_view sql, const Params& params) override;
  std::vector<Row> query(std::string_view sql, const Params& params) override;
  void execute_script(std::string_view sql) override;

  // Writers: READ COMMITTED; readers: REPEATABLE READ.
  void begin(Intent intent, std::string_view first_statement) override;
  void commit() override;
  void rollback() override;
  bool in_transaction() const override;
  bool transaction_failed() const override;
  bool usable() const override;

  void savepoint(std::string_view name) override;
  void release_savepoint(std::string_view name) override;
  void rollback_to_savepoint(std::string_view name) override;

 private:
  struct ResultCloser {
    void operator()(pg_result* result) const noexcept;
  };
  using Result = std::unique_ptr<pg_result, ResultCloser>;

  const NumberedSql& numbered(std::string_view sql);
  Result run(std::string_view sql, const Params& params);
  void command(const char* sql);

  pg_conn* conn_ = nullptr;
  bool reader_ = false;
  std::unordered_map<std::string, NumberedSql> cache_;
};

}  // namespace tikro::db
