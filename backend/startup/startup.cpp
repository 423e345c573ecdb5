#include "backend/startup/startup.hpp"

#include <set>
#include <string>

#include "backend/database/compatibility_upgrades.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/database/table.hpp"
#include "backend/database/write_transaction.hpp"
#include "backend/models/tables.hpp"
#include "backend/startup/seed.hpp"
#include "backend/startup/startup_hooks.hpp"

namespace tikro::db {
namespace {

bool is_sqlite(const Engine& engine) { return engine.database_url().starts_with(kSqliteAddressPrefix); }

// Outside any transaction: SQLite refuses to leave WAL mode inside one.
void use_rollback_journal(Connection& connection) {
  connection.query("PRAGMA journal_mode = DELETE", {});
  connection.execute("PRAGMA synchronous = FULL", {});
}

void create_missing_tables(Connection& connection) {
  in_write_transaction(connection, [&] {
    std::set<std::string> existing;
    for (const Row& row : connection.query("SELECT name FROM sqlite_master WHERE type = 'table'", {})) {
      existing.insert(row.get_text(0));
    }
    for (const schema::Table& table : models::all_tables()) {
      if (existing.count(table.name)) continue;
      connection.execute(schema::create_table_sql(table), {});
      for (const std::string& index : schema::create_indexes_sql(table)) connection.execute(index, {});
    }
  });
}

std::string stock_trigger_sql(const char* name, const char* event, const char* table) {
  return std::string("CREATE TRIGGER IF NOT EXISTS ") + name + " BEFORE " + event + " ON " + table +
         "\nFOR EACH ROW WHEN NEW.quantity < 0\nBEGIN\n"
         "    SELECT RAISE(ABORT, 'invalid_stock_quantity');\nEND";
}

void create_stock_triggers(Connection& connection) {
  in_write_transaction(connection, [&] {
    connection.execute(stock_trigger_sql(kStockTriggerNames[0], "INSERT", "inventory"), {});
    connection.execute(stock_trigger_sql(kStockTriggerNames[1], "UPDATE", "inventory"), {});
    connection.execute(stock_trigger_sql(kStockTriggerNames[2], "INSERT", "inventory_expirations"), {});
    connection.execute(stock_trigger_sql(kStockTriggerNames[3], "UPDATE", "inventory_expirations"), {});
  });
}

}  // namespace

void create_db_and_tables() { create_db_and_tables(shared_engine()); }

void create_db_and_tables(const std::shared_ptr<Engine>& engine) {
  const bool sqlite = is_sqlite(*engine);
  {
    PooledConnection connection = engine->acquire();
    if (sqlite) use_rollback_journal(*connection);
    create_missing_tables(*connection);
    sync_encrypted_sqlite();
    if (sqlite) apply_compatibility_upgrades(*connection);
  }
  {
    Session session(engine);
    seed_initial_data(session);
    initialize_user_integrity_hook(session);
    repair_existing_stock_hook(session);
    session.commit();
  }
  if (sqlite) {
    PooledConnection connection = engine->acquire();
    create_stock_triggers(*connection);
    sync_encrypted_sqlite();
  }
}

}  // namespace tikro::db
