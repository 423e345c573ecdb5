#include "backend/startup/startup.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/startup/compatibility_upgrades.hpp"
#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/database/table.hpp"
#include "backend/database/write_transaction.hpp"
#include "backend/models/tables.hpp"
#include "backend/startup/seed.hpp"
#include "backend/startup/startup_hooks.hpp"

namespace tikro::startup {

using namespace db;

namespace {

// Outside any transaction: SQLite refuses to leave WAL mode inside one.
void use_rollback_journal(Connection& connection) {
  connection.query("PRAGMA journal_mode = DELETE", {});
  connection.execute("PRAGMA synchronous = FULL", {});
}

std::set<std::string> existing_tables(Connection& connection) {
  const char* sql = connection.dialect() == Dialect::kPostgres
                        ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
                        : "SELECT name FROM sqlite_master WHERE type = 'table'";
  std::set<std::string> out;
  for (const Row& row : connection.query(sql, {})) out.insert(row.get_text(0));
  return out;
}

void create_missing_tables(Connection& connection) {
  in_write_transaction(connection, [&] {
    const std::set<std::string> existing = existing_tables(connection);
    for (const schema::Table& table : models::all_tables()) {
      if (existing.count(table.name)) continue;
      connection.execute(schema::create_table_sql(table, false, connection.dialect()), {});
      for (const std::string& index : schema::create_indexes_sql(table)) connection.execute(index, {});
    }
  });
}

std::string sqlite_stock_trigger_sql(const char* name, const char* event, const char* table) {
  return std::string("CREATE TRIGGER IF NOT EXISTS ") + name + " BEFORE " + event + " ON " + table +
         "\nFOR EACH ROW WHEN NEW.quantity < 0\nBEGIN\n"
         "    SELECT RAISE(ABORT, 'invalid_stock_quantity');\nEND";
}

constexpr const char* kPostgresStockFunction = "tikro_refuse_negative_stock";

constexpr const char* kPostgresStockFunctionSql = R"sql(CREATE FUNCTION tikro_refuse_negative_stock() RETURNS trigger
LANGUAGE plpgsql AS $body$
BEGIN
    RAISE EXCEPTION 'invalid_stock_quantity' USING ERRCODE = 'check_violation';
END
$body$)sql";

struct StockTrigger {
  const char* name;
  const char* event;
  const char* table;
};

constexpr StockTrigger kStockTriggers[] = {
    {kStockTriggerNames[0], "INSERT", "inventory"},
    {kStockTriggerNames[1], "UPDATE", "inventory"},
    {kStockTriggerNames[2], "INSERT", "inventory_expirations"},
    {kStockTriggerNames[3], "UPDATE", "inventory_expirations"},
};

void create_stock_triggers(Connection& connection) {
  in_write_transaction(connection, [&] {
    if (connection.dialect() == Dialect::kSqlite) {
      for (const StockTrigger& t : kStockTriggers) {
        connection.execute(sqlite_stock_trigger_sql(t.name, t.event, t.table), {});
      }
      return;
    }
    // PostgreSQL has no CREATE TRIGGER IF NOT EXISTS: what exists is left alone.
    if (connection
            .query("SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                   "WHERE p.proname = ? AND n.nspname = current_schema()",
                   {kPostgresStockFunction})
            .empty()) {
      connection.execute(kPostgresStockFunctionSql, {});
    }
    std::set<std::string> existing;
    for (const Row& row : connection.query(
             "SELECT trigger_name FROM information_schema.triggers WHERE trigger_schema = current_schema()", {})) {
      existing.insert(row.get_text(0));
    }
    for (const StockTrigger& t : kStockTriggers) {
      if (existing.count(t.name)) continue;
      connection.execute(std::string("CREATE TRIGGER ") + t.name + " BEFORE " + t.event + " ON " + t.table +
                             " FOR EACH ROW WHEN (NEW.quantity < 0) EXECUTE FUNCTION " + kPostgresStockFunction + "()",
                         {});
    }
  });
}

// Several servers may start at once against one PostgreSQL database: the
// routine runs under a session-level advisory lock of the current schema,
// taken on a connection of its own and given back before that connection
// returns to the pool (closing the connection would release it too).
class StartupLock {
 public:
  explicit StartupLock(const std::shared_ptr<Engine>& engine) : connection_(engine->acquire()) {
    // lock_timeout ends each wait after the busy timeout; the routine of
    // another server is waited for up to five minutes in all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
      try {
        connection_->query("SELECT pg_advisory_lock(7301, hashtext(current_schema()))", {});
        return;
      } catch (const DatabaseError& e) {
        if (e.kind() != DatabaseErrorKind::kBusy || std::chrono::steady_clock::now() > deadline) throw;
      }
    }
  }
  ~StartupLock() {
    try {
      connection_->query("SELECT pg_advisory_unlock(7301, hashtext(current_schema()))", {});
    } catch (...) {
      connection_.discard();  // closing it releases the lock
    }
  }
  StartupLock(const StartupLock&) = delete;
  StartupLock& operator=(const StartupLock&) = delete;

 private:
  PooledConnection connection_;
};

// Each store's daily sums of sales, rebuilt when missing (a store from
// before they existed), counted in another time zone or not counting every
// sale: a transaction per store, each deciding under the store lock, so a
// server starting beside one that sells or starts too waits at most for one
// store's rebuild and never rebuilds twice.
void refresh_sales_summaries(const std::shared_ptr<Engine>& engine) {
  std::vector<std::int64_t> stores;
  {
    Session session(engine, Intent::kRead);
    for (const Row& row : session.query("SELECT id FROM stores ORDER BY id")) stores.push_back(row.get_int(0));
  }
  bool rebuilt = false;
  for (const std::int64_t store_id : stores) {
    {
      Session check(engine, Intent::kRead);  // holds up no writer
      if (sales_summary_fresh_hook(check, store_id)) continue;
    }
    Session session(engine);
    rebuilt = refresh_sales_summary_hook(session, store_id) || rebuilt;
    session.commit();
  }
  if (rebuilt) sync_encrypted_sqlite();
}

}  // namespace

void create_db_and_tables() { create_db_and_tables(shared_engine()); }

void create_db_and_tables(const std::shared_ptr<Engine>& engine) {
  const bool sqlite = engine->dialect() == Dialect::kSqlite;
  std::optional<StartupLock> lock;
  if (!sqlite) lock.emplace(engine);
  {
    PooledConnection connection = engine->acquire();
    if (sqlite) use_rollback_journal(*connection);
    create_missing_tables(*connection);
    sync_encrypted_sqlite();
    apply_compatibility_upgrades(*connection);
  }
  {
    Session session(engine);
    seed_initial_data(session);
    initialize_user_integrity_hook(session);
    repair_existing_stock_hook(session);
    session.commit();
  }
  {
    PooledConnection connection = engine->acquire();
    create_stock_triggers(*connection);
    sync_encrypted_sqlite();
  }
  refresh_sales_summaries(engine);
}

}  // namespace tikro::startup
