#include "backend/database/sqlite_connection.hpp"

#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"

namespace tikro::db {

namespace {

DatabaseErrorKind kind_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DatabaseErrorKind::kBusy;
    case SQLITE_CONSTRAINT:
      return DatabaseErrorKind::kConstraint;
    case SQLITE_NOTADB:
      return DatabaseErrorKind::kNotADatabase;
    case SQLITE_MISUSE:
      return DatabaseErrorKind::kMisuse;
    default:
      return DatabaseErrorKind::kOther;
  }
}

// Waits in short steps so that a waiter takes the lock within a few
// milliseconds of its release: writers of this process already queue in
// order (WriteTurns), so what is met here is a commit of another process or
// a reader (of any process) briefly in the way, and a long sleep would only
// add to the wait. The sum of the waits is bounded by the timeout (in ms).
int busy_handler(void* timeout_ms, int count) {
  static constexpr std::array<int, 6> kDelays{1, 1, 1, 2, 2, 2};
  constexpr int kLongest = 5;
  const int timeout = *static_cast<int*>(timeout_ms);
  int waited = 0;
  int delay = kLongest;
  if (count < static_cast<int>(kDelays.size())) {
    for (int i = 0; i < count; ++i) waited += kDelays[static_cast<std::size_t>(i)];
    delay = kDelays[static_cast<std::size_t>(count)];
  } else {
    waited = 9 + (count - static_cast<int>(kDelays.size())) * kLongest;
  }
  if (waited >= timeout) return 0;
  if (waited + delay > timeout) delay = timeout - waited;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return 1;
}

// The busy timeouts live as long as the process: handles keep a pointer to
// theirs, and there are only a few distinct values.
int* stored_timeout(std::chrono::milliseconds timeout) {
  static std::mutex mutex;
  static std::unordered_map<long long, std::unique_ptr<int>> values;
  std::lock_guard lock(mutex);
  auto& slot = values[timeout.count()];
  if (!slot) slot = std::make_unique<int>(static_cast<int>(timeout.count()));
  return slot.get();
}

bool only_blanks(const char* p) {
  for (; *p != '\0'; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  }
  return true;
}

}  // namespace

// The writers of one process to one file, one at a time and first come first
// served. SQLite's own lock orders nothing: a writer that finds it taken
// sleeps in the busy handler and may lose its turn again and again to newer
// ones, which makes the slowest of a few concurrent sales wait for seconds.
class WriteTurns {
 public:
  // False when the turn did not come within `timeout`.
  bool acquire(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const bool served = changed_.wait_for(lock, timeout, [&] { return !busy_ && waiting_.front() == ticket; });
    if (!served) {
      std::erase(waiting_, ticket);
      changed_.notify_all();
      return false;
    }
    waiting_.pop_front();
    busy_ = true;
    return true;
  }

  void release() noexcept {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }

  // The turns of the file at `path`, for the life of the process.
  static WriteTurns& of(const std::string& path) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<WriteTurns>> turns;
    std::lock_guard lock(mutex);
    auto& slot = turns[path];
    if (!slot) slot = std::make_unique<WriteTurns>();
    return *slot;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  bool busy_ = false;
};

void check_sqlite(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DatabaseError(kind_of(rc), message);
}

void exec_sqlite(sqlite3* db, const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DatabaseError(kind_of(rc), message);
  }
}

SqliteHandle open_sqlite(const std::string& path, bool create, std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw DatabaseError(kind_of(rc), message);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_handler(db.get(), busy_handler, stored_timeout(busy_timeout));
  return db;
}

SqliteConnection::SqliteConnection(const std::string& path, const SqliteConnectHook& connect_hook,
                                   std::chrono::milliseconds busy_timeout)
    : db_(open_sqlite(path, true, busy_timeout)), busy_timeout_(busy_timeout), write_turns_(&WriteTurns::of(path)) {
  if (connect_hook) connect_hook(db_.get());
  // Every connection refuses a row that names a missing row, whether or not
  // the file is encrypted (the encrypted file's hook already says so).
  exec_sqlite(db_.get(), "PRAGMA foreign_keys = ON");
  // Pages are decrypted once into this cache, not on every read: a listing
  // that looks up each product's prices and stock by index reads the same
  // pages again and again (SQLite's default keeps only 2 MiB).
  exec_sqlite(db_.get(), "PRAGMA cache_size = -32768");
}

SqliteConnection::~SqliteConnection() {
  clear_cache();
  if (in_transaction()) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  give_back_write_turn();
}

void SqliteConnection::take_write_turn() {
  if (holds_write_turn_) return;
  if (!write_turns_->acquire(busy_timeout_)) {
    throw DatabaseError(DatabaseErrorKind::kBusy, "database is locked (waiting for this process's other writers)");
  }
  holds_write_turn_ = true;
}

void SqliteConnection::give_back_write_turn() noexcept {
  if (!holds_write_turn_) return;
  holds_write_turn_ = false;
  write_turns_->release();
}

void SqliteConnection::clear_cache() noexcept {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
}

sqlite3_stmt* SqliteConnection::prepared(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), key.c_str(), static_cast<int>(key.size()) + 1, &stmt, &tail);
  check_sqlite(db_.get(), rc);
  if (stmt == nullptr) throw DatabaseError(DatabaseErrorKind::kMisuse, "empty statement");
  if (tail != nullptr && !only_blanks(tail)) {
    // A comment after the statement is harmless; a second statement is not.
    sqlite3_stmt* second = nullptr;
    sqlite3_prepare_v2(db_.get(), tail, -1, &second, nullptr);
    bool two = second != nullptr;
    sqlite3_finalize(second);
    if (two) {
      sqlite3_finalize(stmt);
      throw DatabaseError(DatabaseErrorKind::kMisuse, "one statement per call");
    }
  }
  if (cache_.size() >= 256) clear_cache();
  cache_.emplace(std::move(key), stmt);
  return stmt;
}

void SqliteConnection::bind(sqlite3_stmt* stmt, const Params& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size())) {
    throw DatabaseError(DatabaseErrorKind::kMisuse, "statement expects " + std::to_string(expected) +
                                                        " parameters, got " + std::to_string(params.size()));
  }
  for (int i = 0; i < expected; ++i) {
    const auto& value = params[static_cast<std::size_t>(i)].value();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (auto n = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (auto t = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(stmt, i + 1, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const auto& b = std::get<Blob>(value).bytes;
      rc = sqlite3_bind_blob64(stmt, i + 1, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    check_sqlite(db_.get(), rc);
  }
}

namespace {

// Leaves a cached statement ready for its next use, whatever happened.
struct StatementReset {
  sqlite3_stmt* stmt;
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

StoredValue column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(stmt, i)};
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return Blob{p != nullptr ? std::string(p, n) : std::string()};
    }
    default:
      return std::monostate{};
  }
}

// Overwrites `into` with column i; a text reuses the storage of the text
// read before it.
void read_column(sqlite3_stmt* stmt, int i, StoredValue& into) {
  if (auto text = std::get_if<std::string>(&into); text != nullptr && sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    text->assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    return;
  }
  into = column_value(stmt, i);
}

}  // namespace

void SqliteConnection::rethrow_busy(std::string_view sql) {
  try {
    throw;
  } catch (const DatabaseError& e) {
    if (e.kind() == DatabaseErrorKind::kBusy && began_deferred_ && in_transaction() && statement_writes(sql)) {
      throw DatabaseError(DatabaseErrorKind::kBusy, std::string(kBusyInReadSession));
    }
    throw;
  }
}

std::int64_t SqliteConnection::execute(std::string_view sql, const Params& params) {
  sqlite3_stmt* stmt = prepared(sql);
  try {
    StatementReset reset{stmt};
    bind(stmt, params);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    check_sqlite(db_.get(), rc);
  } catch (const DatabaseError&) {
    rethrow_busy(sql);
  }
  return sqlite3_changes64(db_.get());
}

std::vector<Row> SqliteConnection::query(std::string_view sql, const Params& params) {
  sqlite3_stmt* stmt = prepared(sql);
  try {
    return query_prepared(stmt, params);
  } catch (const DatabaseError&) {
    rethrow_busy(sql);
  }
}

std::vector<Row> SqliteConnection::query_prepared(sqlite3_stmt* stmt, const Params& params) {
  StatementReset reset{stmt};
  bind(stmt, params);
  std::vector<Row> rows;
  std::shared_ptr<std::vector<std::string>> names;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    int n = sqlite3_column_count(stmt);
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    }
    std::vector<StoredValue> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column_value(stmt, i));
    rows.emplace_back(names, std::move(values));
  }
  check_sqlite(db_.get(), rc);
  return rows;
}

void SqliteConnection::query_each(std::string_view sql, const Params& params, const RowVisitor& visit) {
  sqlite3_stmt* stmt = prepared(sql);
  try {
    StatementReset reset{stmt};
    bind(stmt, params);
    const int n = sqlite3_column_count(stmt);
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    Row row(std::move(names), std::vector<StoredValue>(static_cast<std::size_t>(n)));
    std::vector<StoredValue>& values = row.values_for_reuse();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) read_column(stmt, i, values[static_cast<std::size_t>(i)]);
      visit(row);
    }
    check_sqlite(db_.get(), rc);
  } catch (const DatabaseError&) {
    rethrow_busy(sql);
  }
}

void SqliteConnection::execute_script(std::string_view sql) { exec_sqlite(db_.get(), std::string(sql).c_str()); }

bool SqliteConnection::statement_writes(std::string_view sql) { return sqlite3_stmt_readonly(prepared(sql)) == 0; }

void SqliteConnection::begin(Intent intent, std::string_view first_statement) {
  const bool immediate =
      intent == Intent::kWrite || (!first_statement.empty() && statement_writes(first_statement));
  if (immediate) take_write_turn();
  try {
    exec_sqlite(db_.get(), immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  } catch (...) {
    give_back_write_turn();
    throw;
  }
  began_deferred_ = !immediate;
}

void SqliteConnection::commit() {
  try {
    exec_sqlite(db_.get(), "COMMIT");
  } catch (...) {
    rollback();
    throw;
  }
  give_back_write_turn();
  sync_encrypted_sqlite();
}

void SqliteConnection::rollback() {
  if (!in_transaction()) {
    // SQLite may have ended the transaction itself after an error.
    give_back_write_turn();
    return;
  }
  // Statements still running would make the rollback fail; none are, since
  // every statement is reset after its call, but be certain.
  for (auto& [sql, stmt] : cache_) sqlite3_reset(stmt);
  try {
    exec_sqlite(db_.get(), "ROLLBACK");
  } catch (...) {
    if (!in_transaction()) give_back_write_turn();
    throw;
  }
  give_back_write_turn();
}

void SqliteConnection::release_memory() noexcept { sqlite3_db_release_memory(db_.get()); }

bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

void SqliteConnection::savepoint(std::string_view name) {
  exec_sqlite(db_.get(), ("SAVEPOINT " + std::string(name)).c_str());
}

void SqliteConnection::release_savepoint(std::string_view name) {
  exec_sqlite(db_.get(), ("RELEASE SAVEPOINT " + std::string(name)).c_str());
}

void SqliteConnection::rollback_to_savepoint(std::string_view name) {
  exec_sqlite(db_.get(), ("ROLLBACK TO SAVEPOINT " + std::string(name)).c_str());
}

}  // namespace tikro::db
