#pragma once
// One open connection to the store, as the unit of work sees it. The
// interface knows nothing of a particular engine: SQL uses positional `?`
// placeholders and every value goes through Param. Two backends implement
// it: SQLite (SQLCipher) for the local mode and PostgreSQL for the central
// mode. A connection is used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "backend/database/dialect.hpp"
#include "backend/database/param.hpp"
#include "backend/database/row.hpp"

namespace tikro::db {

// What a transaction is for. A writer serialises with other writers at its
// start on SQLite (BEGIN IMMEDIATE) and runs at READ COMMITTED on
// PostgreSQL; a reader takes a consistent snapshot and does not hold up
// writers (see session.hpp for the whole policy).
enum class Intent { kRead, kWrite };

// The message of a read transaction that tried to write while another
// connection held the write lock (SQLite cannot wait there: it could
// deadlock) or whose snapshot went stale under a concurrent write
// (PostgreSQL). The work must be opened as a writer instead.
inline constexpr std::string_view kBusyInReadSession = "database_busy_in_read_session";

// How long a statement waits for another connection's lock before it fails
// with a busy error.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{15000};

// Called with each row of a result in turn (Session::query_each).
using RowVisitor = std::function<void(const Row&)>;

class Connection {
 public:
  virtual ~Connection() = default;

  virtual Dialect dialect() const noexcept = 0;

  // One statement per call; a text holding two statements is refused.
  // execute() returns the number of rows the statement changed.
  virtual std::int64_t execute(std::string_view sql, const Params& params) = 0;
  virtual std::vector<Row> query(std::string_view sql, const Params& params) = 0;
  // The rows of a query one at a time, without keeping them all (large
  // reads). The row passed lives only during the call, and the visitor runs
  // no statement on this connection meanwhile.
  virtual void query_each(std::string_view sql, const Params& params, const RowVisitor& visit) {
    for (const Row& row : query(sql, params)) visit(row);
  }
  // Several statements without parameters (schema scripts).
  virtual void execute_script(std::string_view sql) = 0;

  // Begins a transaction for `intent`; `first_statement` is the statement
  // about to run (empty when unknown), so that a reader whose first
  // statement writes can begin as a writer.
  virtual void begin(Intent intent, std::string_view first_statement) = 0;
  // A failed commit rolls the transaction back before the error propagates.
  virtual void commit() = 0;
  virtual void rollback() = 0;  // nothing happens outside a transaction
  virtual bool in_transaction() const = 0;
  // Whether the open transaction can only be rolled back (PostgreSQL refuses
  // every statement after a failed one until a rollback or a rollback to a
  // savepoint; SQLite undoes only the failed statement).
  virtual bool transaction_failed() const = 0;
  // False once the link to the engine is lost: the pool closes it.
  virtual bool usable() const = 0;
  // Frees what the connection keeps only for speed (SQLite's page cache)
  // while nothing uses it; it fills again as statements run.
  virtual void release_memory() noexcept {}

  // Savepoint names come from the session, never from outside input.
  virtual void savepoint(std::string_view name) = 0;
  virtual void release_savepoint(std::string_view name) = 0;
  virtual void rollback_to_savepoint(std::string_view name) = 0;
};

}  // namespace tikro::db
