#pragma once
// The unit of work. A session borrows one pooled connection on first use and
// begins its transaction then; what it does is kept only by commit(), and
// everything else is rolled back when the session ends. Sessions are not
// shared between threads: each request or background task opens its own.
//
// Locking policy. On SQLite, several processes share the one database file:
//   * Intent::kWrite sessions begin with BEGIN IMMEDIATE: they take the write
//     lock at their first statement, waiting for other writers up to the busy
//     timeout (15 s), so a transaction that reads first and writes later can
//     never be refused halfway. The HTTP layer opens write sessions for POST,
//     PUT, PATCH and DELETE; SessionLocal() opens one by default.
//   * Intent::kRead sessions begin DEFERRED and do not hold up writers until
//     they read. If their first statement writes, they begin IMMEDIATE anyway.
//     If they write after reading while another connection holds the write
//     lock, the engine cannot wait (that could deadlock): the statement fails
//     at once with DatabaseError kind kBusy, "database_busy_in_read_session".
//   * Every statement waits up to the busy timeout for locks held by others;
//     commit waits likewise for readers to finish.
// On PostgreSQL (central mode) writers do not exclude each other:
//   * Intent::kWrite sessions run at READ COMMITTED; rules that read and then
//     write take the store lock (lock_store), a row lock (SELECT ... FOR
//     UPDATE), a conditional update, or rely on a unique constraint.
//   * Intent::kRead sessions run at REPEATABLE READ (one snapshot, as on
//     SQLite); a write there that meets a concurrent change fails with kBusy.
//   * Lock waits end after the busy timeout (lock_timeout) with kBusy.
//   * After a failed statement the transaction can only be rolled back (or
//     rolled back to a savepoint); the session refuses other work until then.
// A session must not be kept open while another session of the same thread
// commits: the committer would wait for it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/database/engine.hpp"
#include "backend/database/param.hpp"
#include "backend/database/row.hpp"

namespace tikro::db {

class Session;

// A nested savepoint: rolled back to when it goes out of scope unless
// release() was called. rollback() undoes its work at once (to quote a price
// and forget the sale, for example). It must not outlive its session; if the
// whole transaction ends first, it has nothing left to do.
class Savepoint {
 public:
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  void release();
  void rollback();
  bool active() const;

 private:
  friend class Session;
  Savepoint(Session* session, std::uint64_t id);
  Session* session_;
  std::uint64_t id_;
};

class Session {
 public:
  explicit Session(std::shared_ptr<Engine> engine, Intent intent = Intent::kWrite);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One statement with positional `?` parameters; returns the rows changed.
  std::int64_t execute(std::string_view sql, const Params& params = {});
  // Several statements without parameters (schema scripts).
  void execute_script(std::string_view sql);
  std::vector<Row> query(std::string_view sql, const Params& params = {});
  // The rows one at a time, without keeping them all (large reads): the row
  // passed lives only during the call, and `visit` runs no statement on this
  // session meanwhile.
  void query_each(std::string_view sql, const Params& params, const RowVisitor& visit);
  // The first row, if any.
  std::optional<Row> query_one(std::string_view sql, const Params& params = {});
  // The first column of the first row; nothing when there is no row or it is NULL.
  std::optional<std::int64_t> scalar_int(std::string_view sql, const Params& params = {});
  std::optional<std::string> scalar_text(std::string_view sql, const Params& params = {});
  std::optional<core::Decimal> scalar_decimal(std::string_view sql, int scale, const Params& params = {});
  // One INSERT of one row; appends "RETURNING id" and gives the new row's id.
  std::int64_t insert_returning_id(std::string_view insert_sql, const Params& params = {});

  // Commits (if anything began). A failed commit leaves nothing behind and
  // throws.
  void commit();
  // Rolls back what was not committed; the session can be used again.
  void rollback();
  // Rolls back and gives the connection back to the pool.
  void close();

  Savepoint savepoint();

  // Held commits, for a caller that must add to the work after its services
  // have committed it (a request's answer kept with its idempotency key, in
  // the same transaction). While held, commit() only marks the work done so
  // far (a savepoint) and rollback() goes back to the last mark; nothing is
  // durable until release_hold(). abandon_hold() undoes everything since
  // hold_commits(), marks included.
  void hold_commits();
  bool holding() const noexcept { return hold_; }
  // How many commits were held; 0 when the engine rolled everything back.
  std::size_t held_commits() const noexcept { return held_commits_; }
  void release_hold();
  void abandon_hold();

  // SQLite only: writes the store's file, as this session's transaction sees
  // it, to the new file `to` (store_file_copy.hpp). Begins the transaction
  // when none is open; its shared lock keeps commits out until the session
  // ends it, so a read session should do this and close soon after.
  void copy_database_file(const std::filesystem::path& to);

  // Takes the store lock: writes that must not interleave for one store
  // begin with this. On SQLite the write lock of the file is held anyway; on
  // PostgreSQL it locks the store's row until the end of the transaction, so
  // the store's writers run one after another.
  void lock_store(std::int64_t store_id);

  Intent intent() const noexcept { return intent_; }
  // The engine this session draws its connection from (for a second session
  // on the same store).
  const std::shared_ptr<Engine>& engine() const noexcept { return engine_; }
  Dialect dialect() const noexcept { return engine_->dialect(); }
  bool in_transaction() const noexcept { return in_transaction_; }

 private:
  friend class Savepoint;
  Connection& connection_for(std::string_view sql);
  void after_failure();
  void end_transaction() noexcept;
  void release_savepoint(std::uint64_t id);
  void rollback_savepoint(std::uint64_t id);
  bool savepoint_active(std::uint64_t id) const;
  template <class F>
  auto run(std::string_view sql, F&& f);

  std::shared_ptr<Engine> engine_;
  Intent intent_;
  std::optional<PooledConnection> connection_;
  bool in_transaction_ = false;
  bool aborted_ = false;  // the engine rolled the transaction back under us
  std::vector<std::uint64_t> savepoints_;
  std::uint64_t next_savepoint_ = 1;
  bool hold_ = false;
  std::size_t held_commits_ = 0;
};

// A new session on the process engine.
std::unique_ptr<Session> SessionLocal(Intent intent = Intent::kWrite);

// The per-request session of the HTTP layer. It never commits by itself;
// what the handler does not commit is rolled back when it is closed.
std::unique_ptr<Session> get_db(Intent intent);

}  // namespace tikro::db
