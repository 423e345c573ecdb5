/*
 * Runs a unit of work on one pooled connection that is taken, and whose transaction is begun, on
 * the first statement. Every statement goes through run(), so a failure can mark the session
 * aborted until rollback() clears it. Nested savepoints are kept as a stack of ids in savepoints_,
 * and a Savepoint object asks its session whether its id is still listed before it acts. While
 * commits are held, commit() and rollback() move a savepoint mark instead of ending the
 * transaction, until release_hold() or abandon_hold().
 */
#include "backend/database/session.hpp"

#include <algorithm>

#include "backend/database/database_error.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "backend/database/store_file_copy.hpp"

namespace tikro::db {

namespace {

// Ids come from next_savepoint_, which starts at 1 and only grows, so names never repeat within a
// session: the first is tikro_sp_1.
std::string savepoint_name(std::uint64_t id) { return "tikro_sp_" + std::to_string(id); }

// The savepoint that marks the last held commit; commit() moves it forward and rollback() returns
// to it.
constexpr const char* kHoldMark = "tikro_held";

}  // namespace

Savepoint::Savepoint(Session* session, std::uint64_t id) : session_(session), id_(id) {}

// The moved-from object is emptied so that only the new one rolls back in its destructor.
Savepoint::Savepoint(Savepoint&& other) noexcept : session_(other.session_), id_(other.id_) {
  other.session_ = nullptr;
}

Savepoint::~Savepoint() {
  // Does nothing after release(), after a move, or once an outer savepoint, the transaction's end
  // or after_failure() has dropped this id from the list.
  if (session_ == nullptr || !session_->savepoint_active(id_)) return;
  try {
    session_->rollback_savepoint(id_);
  } catch (...) {
    // The work after the savepoint could not be undone: the transaction as a
    // whole must not be committed.
    session_->aborted_ = true;
  }
}

void Savepoint::release() {
  // Nulling session_ makes a second release() or rollback() a no-op.
  if (session_ != nullptr) session_->release_savepoint(id_);
  session_ = nullptr;
}

void Savepoint::rollback() {
  if (session_ != nullptr) session_->rollback_savepoint(id_);
  session_ = nullptr;
}

bool Savepoint::active() const { return session_ != nullptr && session_->savepoint_active(id_); }

Session::Session(std::shared_ptr<Engine> engine, Intent intent) : engine_(std::move(engine)), intent_(intent) {}

Session::~Session() {
  try {
    close();
  } catch (...) {
    // When close() throws, the connection is discarded rather than merely reset.
    if (connection_) connection_->discard();
    connection_.reset();
  }
}

Connection& Session::connection_for(std::string_view sql) {
  if (aborted_) {
    throw DatabaseError(DatabaseErrorKind::kMisuse,
                        "the transaction was rolled back after an error; call rollback() before going on");
  }
  // The SQL is handed to begin() so the engine can choose the lock by the first statement. On
  // SQLite a read session whose first statement writes begins IMMEDIATE.
  if (!connection_) connection_.emplace(engine_->acquire());
  Connection& c = **connection_;
  if (!in_transaction_) {
    c.begin(intent_, sql);
    in_transaction_ = true;
  }
  return c;
}

// After a failed statement: the engine may have rolled the whole transaction
// back (SQLite, for some I/O and memory errors). Going on would then run the
// rest of the work outside any transaction, so the session refuses until
// rollback(). A PostgreSQL transaction after a failure accepts only a
// rollback, or a rollback to a savepoint when one is open.
void Session::after_failure() {
  if (!in_transaction_ || !connection_) return;
  Connection& c = **connection_;
  // The engine has ended the transaction, and its savepoints went with it. Clearing the list makes
  // every Savepoint destructor a no-op.
  if (!c.in_transaction()) {
    aborted_ = true;
    savepoints_.clear();
  } else if (c.transaction_failed() && savepoints_.empty() && !hold_) {
    aborted_ = true;
  }
}

template <class F>
auto Session::run(std::string_view sql, F&& f) {
  Connection& c = connection_for(sql);
  try {
    // run() returns whatever f returns; the lambdas that return 0 only give it a value to return.
    return f(c);
  } catch (const DatabaseError&) {
    after_failure();
    throw;
  }
}

std::int64_t Session::execute(std::string_view sql, const Params& params) {
  return run(sql, [&](Connection& c) { return c.execute(sql, params); });
}

void Session::execute_script(std::string_view sql) {
  // An empty SQL string keeps begin() from preparing the script, which on SQLite would be refused
  // as more than one statement.
  run(std::string_view{}, [&](Connection& c) {
    c.execute_script(sql);
    return 0;
  });
}

std::vector<Row> Session::query(std::string_view sql, const Params& params) {
  return run(sql, [&](Connection& c) { return c.query(sql, params); });
}

void Session::query_each(std::string_view sql, const Params& params, const RowVisitor& visit) {
  run(sql, [&](Connection& c) {
    c.query_each(sql, params, visit);
    return 0;
  });
}

std::optional<Row> Session::query_one(std::string_view sql, const Params& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  // Every row is fetched and all but the first are dropped, since no LIMIT is added.
  return std::move(rows.front());
}

std::optional<std::int64_t> Session::scalar_int(std::string_view sql, const Params& params) {
  auto row = query_one(sql, params);
  if (!row) return std::nullopt;
  return row->optional_int(0);
}

std::optional<std::string> Session::scalar_text(std::string_view sql, const Params& params) {
  auto row = query_one(sql, params);
  if (!row) return std::nullopt;
  return row->optional_text(0);
}

std::optional<core::Decimal> Session::scalar_decimal(std::string_view sql, int scale, const Params& params) {
  auto row = query_one(sql, params);
  if (!row) return std::nullopt;
  return row->optional_decimal(0, scale);
}

std::int64_t Session::insert_returning_id(std::string_view insert_sql, const Params& params) {
  // The text is appended as it stands, so insert_sql must end where a RETURNING clause can follow.
  // For example, "INSERT INTO t(a) VALUES (?)" becomes "INSERT INTO t(a) VALUES (?) RETURNING id".
  auto id = scalar_int(std::string(insert_sql) + " RETURNING id", params);
  if (!id) throw DatabaseError(DatabaseErrorKind::kMisuse, "the insert returned no id");
  return *id;
}

void Session::end_transaction() noexcept {
  in_transaction_ = false;
  aborted_ = false;
  savepoints_.clear();
}

void Session::copy_database_file(const std::filesystem::path& to) {
  if (dialect() != Dialect::kSqlite) {
    throw DatabaseError(DatabaseErrorKind::kMisuse, "only a SQLite store is a file to copy");
  }
  // The first read of the transaction takes the shared lock it keeps.
  scalar_int("SELECT COUNT(*) FROM sqlite_master");
  auto* sqlite = dynamic_cast<SqliteConnection*>(&**connection_);
  if (sqlite == nullptr) throw DatabaseError(DatabaseErrorKind::kMisuse, "the connection is not SQLite's");
  copy_main_database_file(sqlite->handle(), to);
}

void Session::commit() {
  if (hold_) {
    // If the engine has dropped the transaction, the held marks are gone. rollback() then falls
    // through to a whole rollback before this throws.
    if (aborted_ || !connection_ || !(*connection_)->in_transaction()) {
      rollback();
      throw DatabaseError(DatabaseErrorKind::kMisuse, "the transaction was rolled back after an error; nothing was committed");
    }
    Connection& c = **connection_;
    // Releasing the mark also releases every savepoint inside it, which is why the list is
    // cleared. The mark is then made again at the current point.
    c.release_savepoint(kHoldMark);
    c.savepoint(kHoldMark);
    savepoints_.clear();
    ++held_commits_;
    return;
  }
  if (aborted_) {
    rollback();
    throw DatabaseError(DatabaseErrorKind::kMisuse, "the transaction was rolled back after an error; nothing was committed");
  }
  if (in_transaction_) {
    try {
      (*connection_)->commit();
    } catch (...) {
      // The transaction has ended either way, so the session starts afresh on its next statement.
      end_transaction();
      throw;
    }
    end_transaction();
  }
}

void Session::rollback() {
  if (hold_) {
    if (connection_ && (*connection_)->in_transaction()) {
      try {
        (*connection_)->rollback_to_savepoint(kHoldMark);
        savepoints_.clear();
        aborted_ = false;
        return;
      } catch (...) {
        // Nothing held can be kept: fall through to the whole rollback.
      }
    }
    hold_ = false;
    held_commits_ = 0;
  }
  if (connection_ && (*connection_)->in_transaction()) {
    try {
      (*connection_)->rollback();
    } catch (...) {
      // After a failed rollback the connection is not returned for reuse; the next statement
      // acquires a new one.
      connection_->discard();
      connection_.reset();
      end_transaction();
      throw;
    }
  }
  end_transaction();
}

void Session::close() {
  rollback();
  connection_.reset();
}

void Session::hold_commits() {
  // An empty SQL string begins the transaction by the session's intent, so the mark sits inside
  // it.
  Connection& c = connection_for({});
  c.savepoint(kHoldMark);
  hold_ = true;
  held_commits_ = 0;
}

void Session::release_hold() {
  if (!hold_) return;
  hold_ = false;
  held_commits_ = 0;
  // hold_ is cleared first so that the commit() below issues a real COMMIT.
  if (aborted_ || !connection_ || !(*connection_)->in_transaction()) {
    rollback();
    throw DatabaseError(DatabaseErrorKind::kMisuse, "the transaction was rolled back after an error; nothing was committed");
  }
  commit();
}

void Session::abandon_hold() {
  hold_ = false;
  held_commits_ = 0;
  rollback();
}

Savepoint Session::savepoint() {
  Connection& c = connection_for({});
  // For example, two calls give the list [1, 2]. Releasing or rolling back id 1 erases from 1 to
  // the end and leaves [], because inner savepoints end with their outer one.
  std::uint64_t id = next_savepoint_++;
  c.savepoint(savepoint_name(id));
  savepoints_.push_back(id);
  return Savepoint(this, id);
}

bool Session::savepoint_active(std::uint64_t id) const {
  return std::find(savepoints_.begin(), savepoints_.end(), id) != savepoints_.end();
}

void Session::release_savepoint(std::uint64_t id) {
  auto it = std::find(savepoints_.begin(), savepoints_.end(), id);
  if (it == savepoints_.end()) return;  // its transaction or an outer savepoint already ended it
  (*connection_)->release_savepoint(savepoint_name(id));
  savepoints_.erase(it, savepoints_.end());
}

void Session::rollback_savepoint(std::uint64_t id) {
  auto it = std::find(savepoints_.begin(), savepoints_.end(), id);
  if (it == savepoints_.end()) return;
  Connection& c = **connection_;
  c.rollback_to_savepoint(savepoint_name(id));
  // ROLLBACK TO keeps the savepoint open, so it is released as well.
  c.release_savepoint(savepoint_name(id));
  savepoints_.erase(it, savepoints_.end());
}

void Session::lock_store(std::int64_t store_id) {
  // A no-op update that takes the write lock on the store's row.
  execute("UPDATE stores SET id = id WHERE id = ?", {store_id});
}

std::unique_ptr<Session> SessionLocal(Intent intent) { return std::make_unique<Session>(shared_engine(), intent); }

std::unique_ptr<Session> get_db(Intent intent) { return SessionLocal(intent); }

}  // namespace tikro::db
