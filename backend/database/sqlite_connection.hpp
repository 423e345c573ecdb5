#pragma once
// The SQLite (SQLCipher) implementation of Connection. The file is opened as a
// plain path (never as a URI), a busy handler waits for other connections'
// locks up to the busy timeout, and the connect hook runs once on the fresh
// handle before any other statement (the cipher settings in SQLCipher mode,
// nothing in plain mode). Prepared statements are cached per connection.
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "backend/database/connection.hpp"

namespace tikro::db {

using SqliteConnectHook = std::function<void(sqlite3*)>;

// Throws DatabaseError with the engine's message for a result code that is
// not SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
void check_sqlite(sqlite3* db, int rc);
// Runs statements without parameters on a raw handle, throwing DatabaseError.
void exec_sqlite(sqlite3* db, const char* sql);

// A raw handle that is always closed.
struct SqliteHandleCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteHandleCloser>;

// Opens `path` (created when missing unless `create` is false) with the busy
// handler installed. Throws DatabaseError when the file cannot be opened.
SqliteHandle open_sqlite(const std::string& path, bool create,
                         std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);

class WriteTurns;

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, const SqliteConnectHook& connect_hook,
                   std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);
  ~SqliteConnection() override;

  Dialect dialect() const noexcept override { return Dialect::kSqlite; }

  std::int64_t execute(std::string_view sql, const Params& params) override;
  std::vector<Row> query(std::string_view sql, const Params& params) override;
  // Reads every row into the same Row: texts reuse their storage.
  void query_each(std::string_view sql, const Params& params, const RowVisitor& visit) override;
  void execute_script(std::string_view sql) override;

  // A writer begins IMMEDIATE (the write lock at once, waiting up to the busy
  // timeout); a reader DEFERRED, unless its first statement writes. Writers
  // of this process first wait their turn, in arrival order, so that only
  // other processes ever meet SQLite's busy handler and its back-off sleeps.
  void begin(Intent intent, std::string_view first_statement) override;
  // Writes the storage back after a successful commit (sync_encrypted_sqlite).
  void commit() override;
  void rollback() override;
  bool in_transaction() const override;
  bool transaction_failed() const override { return false; }
  bool usable() const override { return true; }
  void release_memory() noexcept override;

  void savepoint(std::string_view name) override;
  void release_savepoint(std::string_view name) override;
  void rollback_to_savepoint(std::string_view name) override;

  sqlite3* handle() const noexcept { return db_.get(); }

 private:
  sqlite3_stmt* prepared(std::string_view sql);
  std::vector<Row> query_prepared(sqlite3_stmt* stmt, const Params& params);
  void bind(sqlite3_stmt* stmt, const Params& params);
  void clear_cache() noexcept;
  // Whether the statement may change the database (it is not read-only).
  bool statement_writes(std::string_view sql);
  // A busy error of a write in a deferred (reader's) transaction becomes
  // kBusyInReadSession: waiting would not help.
  [[noreturn]] void rethrow_busy(std::string_view sql);

  // Waits for this process's turn to write to the file (see WriteTurns).
  void take_write_turn();
  void give_back_write_turn() noexcept;

  SqliteHandle db_;
  bool began_deferred_ = false;
  std::chrono::milliseconds busy_timeout_;
  WriteTurns* write_turns_ = nullptr;
  bool holds_write_turn_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace tikro::db
