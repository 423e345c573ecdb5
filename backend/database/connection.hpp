#pragma once
// One open connection to the store, as the unit of work sees it. The
// interface knows nothing of a particular engine: SQL uses positional `?`
// placeholders and every value goes through Param, so a second backend (a
// server database for the "central" mode) can implement it without touching
// any service. A connection is used by one thread at a time.
#include <cstdint>
#include <string_view>
#include <vector>

#include "backend/database/param.hpp"
#include "backend/database/row.hpp"

namespace tikro::db {

enum class TransactionMode {
  kDeferred,   // locks are taken by the first read and the first write
  kImmediate,  // the write lock is taken at once, waiting up to the busy timeout
};

class Connection {
 public:
  virtual ~Connection() = default;

  // One statement per call; a text holding two statements is refused.
  // execute() returns the number of rows the statement changed.
  virtual std::int64_t execute(std::string_view sql, const Params& params) = 0;
  virtual std::vector<Row> query(std::string_view sql, const Params& params) = 0;
  // Several statements without parameters (schema scripts).
  virtual void execute_script(std::string_view sql) = 0;
  virtual std::int64_t last_insert_id() = 0;
  // Whether the statement may change the database (it is not read-only).
  virtual bool statement_writes(std::string_view sql) = 0;

  virtual void begin(TransactionMode mode) = 0;
  // A failed commit rolls the transaction back before the error propagates.
  virtual void commit() = 0;
  virtual void rollback() = 0;  // nothing happens outside a transaction
  virtual bool in_transaction() const = 0;

  // Savepoint names come from the session, never from outside input.
  virtual void savepoint(std::string_view name) = 0;
  virtual void release_savepoint(std::string_view name) = 0;
  virtual void rollback_to_savepoint(std::string_view name) = 0;
};

}  // namespace tikro::db
