#include "backend/startup/compatibility_upgrades.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/table.hpp"
#include "backend/database/write_transaction.hpp"
#include "backend/models/tables.hpp"

namespace tikro::startup {

using namespace db;

namespace {

using ColumnSet = std::set<std::string>;

struct ColumnAddition {
  const char* column;
  const char* definition;  // written into the ALTER statement exactly as it stands
};

struct AddColumns {
  const char* table;
  std::vector<ColumnAddition> columns;
};

// Steps 1 to 10 add columns; the lot rebuild comes after them, and two more
// additions after that.
const std::vector<AddColumns>& additions_before_lot_rebuild() {
  static const std::vector<AddColumns> steps = {
      {"products", {{"image_path", "VARCHAR(240) NULL"}}},
      {"users",
       {{"pin_hash", "VARCHAR(255) NULL"},
        {"last_access_at", "DATETIME NULL"},
        {"current_cash_register", "VARCHAR(80) NULL"},
        {"phone", "VARCHAR(40) NULL"},
        {"password_tail", "VARCHAR(3) NULL"},
        {"password_changed_at", "DATETIME NULL"},
        {"security_code", "VARCHAR(512) NULL"},
        {"integrity_signature", "VARCHAR(128) NULL"}}},
      {"cash_registers",
       {{"name", "VARCHAR(80) NOT NULL DEFAULT 'Caja principal'"},
        {"opened_at", "DATETIME NULL"},
        {"closed_at", "DATETIME NULL"},
        {"observations", "TEXT NULL"}}},
      {"cash_closures",
       {{"counted_breakdown", "TEXT NULL"},
        {"base_leave_amount", "NUMERIC(14, 2) NOT NULL DEFAULT 0"},
        {"withdrawal_amount", "NUMERIC(14, 2) NOT NULL DEFAULT 0"}}},
      {"customers",
       {{"store_id", "INTEGER NULL"},
        {"address", "VARCHAR(240) NULL"},
        {"notes", "TEXT NULL"},
        {"status", "VARCHAR(30) NOT NULL DEFAULT 'activo'"},
        {"credit_balance", "NUMERIC(14, 2) NOT NULL DEFAULT 0"},
        {"credit_due_date", "DATE NULL"},
        {"has_discount", "BOOLEAN NOT NULL DEFAULT 0"},
        {"discount_percentage", "NUMERIC(5, 2) NOT NULL DEFAULT 0"},
        {"discount_reason", "VARCHAR(80) NULL"},
        {"discount_starts_at", "DATE NULL"},
        {"discount_ends_at", "DATE NULL"},
        {"discount_min_monthly_sales", "INTEGER NOT NULL DEFAULT 0"}}},
      {"sales",
       {{"cash_tendered", "NUMERIC(14,2) NULL"},
        {"cash_change", "NUMERIC(14,2) NULL"},
        {"cash_breakdown", "TEXT NULL"},
        {"credit_due_date", "DATE NULL"},
        {"credit_balance", "NUMERIC(14, 2) NOT NULL DEFAULT 0"},
        {"discount_reason", "VARCHAR(80) NULL"},
        {"cash_received", "NUMERIC(14, 2) NOT NULL DEFAULT 0"},
        {"transfer_received", "NUMERIC(14, 2) NOT NULL DEFAULT 0"}}},
      {"products",
       {{"discount_type", "VARCHAR(20) NULL"},
        {"discount_value", "NUMERIC(14, 2) NOT NULL DEFAULT 0"},
        {"discount_reason", "VARCHAR(80) NULL"},
        {"discount_starts_at", "DATE NULL"},
        {"discount_ends_at", "DATE NULL"}}},
      {"sale_details", {{"sold_quantity", "NUMERIC(14, 3) NULL"}, {"sale_unit", "VARCHAR(10) NULL"}}},
      {"expenses",
       {{"status", "VARCHAR(30) NOT NULL DEFAULT 'pagado'"},
        {"repeat_monthly", "BOOLEAN NOT NULL DEFAULT 0"},
        {"paid_at", "DATETIME NULL"}}},
      {"inventory_expirations", {{"batch_number", "VARCHAR(80) NOT NULL DEFAULT ''"}}},
  };
  return steps;
}

const std::vector<AddColumns>& additions_after_lot_rebuild() {
  static const std::vector<AddColumns> steps = {
      {"inventory_movements", {{"batch_number", "VARCHAR(80) NULL"}}},
      {"reminders", {{"repeat_monthly", "BOOLEAN NOT NULL DEFAULT 0"}}},
      {"sale_details", {{"item_name", "VARCHAR(180) NULL"}}},
  };
  return steps;
}

// Table names passed here are the fixed names above, never outside input.
ColumnSet table_columns(Connection& connection, const std::string& table) {
  const char* sql = connection.dialect() == Dialect::kPostgres
                        ? "SELECT column_name FROM information_schema.columns "
                          "WHERE table_schema = current_schema() AND table_name = ?"
                        : "SELECT name FROM pragma_table_info(?)";
  ColumnSet out;
  for (const Row& row : connection.query(sql, {table})) out.insert(row.get_text(0));
  return out;
}

// The definition written after the column name: the fixed text on SQLite;
// on PostgreSQL the column's current declaration.
std::string column_definition(Connection& connection, const std::string& table, const ColumnAddition& addition) {
  if (connection.dialect() == Dialect::kSqlite) return std::string(addition.column) + " " + addition.definition;
  auto declared = models::table_named(table).column(addition.column);
  if (!declared) throw std::logic_error(std::string("no declaration of column ") + addition.column);
  return schema::column_sql(*declared, Dialect::kPostgres);
}

bool has_all(const ColumnSet& columns, std::initializer_list<const char*> wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const char* c) { return columns.count(c) > 0; });
}

void add_missing_columns(Connection& connection, const AddColumns& step, const ColumnSet& initial) {
  if (initial.empty()) return;  // the table does not exist
  std::vector<const ColumnAddition*> missing;
  for (const ColumnAddition& addition : step.columns) {
    if (!initial.count(addition.column)) missing.push_back(&addition);
  }
  if (missing.empty()) return;
  in_write_transaction(connection, [&] {
    // Another process may have added them since the lists were read; under
    // the write lock the current list decides.
    const ColumnSet now = table_columns(connection, step.table);
    for (const ColumnAddition* addition : missing) {
      if (now.count(addition->column)) continue;
      connection.execute(std::string("ALTER TABLE ") + step.table + " ADD COLUMN " +
                             column_definition(connection, step.table, *addition),
                         {});
    }
  });
  sync_encrypted_sqlite();
}

// Whether one unique index of inventory_expirations covers exactly
// (product_id, store_id, expiration_date), in that order.
bool has_lot_rule_without_batch(Connection& connection) {
  const std::vector<std::string> old_rule = {"product_id", "store_id", "expiration_date"};
  for (const Row& index : connection.query("SELECT name, \"unique\" FROM pragma_index_list(?)",
                                           {"inventory_expirations"})) {
    if (index.get_int(1) == 0) continue;
    std::vector<std::string> columns;
    for (const Row& column :
         connection.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {index.get_text(0)})) {
      columns.push_back(column.optional_text(0).value_or(""));
    }
    if (columns == old_rule) return true;
  }
  return false;
}

constexpr const char* kLotMigrationTable = R"sql(CREATE TABLE IF NOT EXISTS inventory_expirations_batch_migration (
	id INTEGER NOT NULL PRIMARY KEY, 
	product_id INTEGER NOT NULL, 
	store_id INTEGER NOT NULL, 
	expiration_date DATE NOT NULL, 
	batch_number VARCHAR(80) NOT NULL DEFAULT '', 
	quantity NUMERIC(14, 3) NOT NULL, 
	created_at DATETIME NOT NULL, 
	updated_at DATETIME NOT NULL, 
	FOREIGN KEY(product_id) REFERENCES products (id), 
	FOREIGN KEY(store_id) REFERENCES stores (id), 
	UNIQUE (product_id, store_id, expiration_date, batch_number)
))sql";

// A lot that would break the new rule is dropped (insert-or-ignore).
constexpr const char* kLotMigrationCopy = R"sql(INSERT OR IGNORE INTO inventory_expirations_batch_migration
	(id, product_id, store_id, expiration_date, batch_number, quantity, created_at, updated_at)
SELECT id, product_id, store_id, expiration_date, COALESCE(batch_number, ''), quantity, created_at, updated_at
FROM inventory_expirations)sql";

void rebuild_lots_with_batch_rule(Connection& connection) {
  if (connection.dialect() != Dialect::kSqlite) return;
  // The table's shape is read afresh: the batch column may have just been added.
  if (!has_all(table_columns(connection, "inventory_expirations"),
               {"id", "quantity", "store_id", "created_at", "product_id", "updated_at", "batch_number",
                "expiration_date"})) {
    return;
  }
  if (!has_lot_rule_without_batch(connection)) return;

  // SQLite changes foreign-key enforcement only between transactions. The
  // connection's own setting comes back afterwards (on in SQLCipher mode).
  const bool foreign_keys_were_on =
      connection.query("PRAGMA foreign_keys", {}).front().get_int(0) != 0;
  connection.execute("PRAGMA foreign_keys = OFF", {});
  try {
    in_write_transaction(connection, [&] {
      if (!has_lot_rule_without_batch(connection)) return;  // another process rebuilt it meanwhile
      connection.execute(kLotMigrationTable, {});
      connection.execute(kLotMigrationCopy, {});
      connection.execute("DROP TABLE inventory_expirations", {});
      connection.execute("ALTER TABLE inventory_expirations_batch_migration RENAME TO inventory_expirations", {});
    });
  } catch (...) {
    if (foreign_keys_were_on) connection.execute("PRAGMA foreign_keys = ON", {});
    throw;
  }
  if (foreign_keys_were_on) connection.execute("PRAGMA foreign_keys = ON", {});
  sync_encrypted_sqlite();
}

// Among pending monthly expenses, one row per (store, category, concept,
// amount, date) is kept: the one with the smallest id.
constexpr const char* kDeleteDuplicatedMonthlyExpenses = R"sql(DELETE FROM expenses
WHERE status = 'pendiente' AND repeat_monthly = TRUE
  AND id NOT IN (
    SELECT MIN(id) FROM expenses
    WHERE status = 'pendiente' AND repeat_monthly = TRUE
    GROUP BY store_id, category, concept, amount, expense_date))sql";

void remove_duplicated_monthly_expenses(Connection& connection, const ColumnSet& initial) {
  if (!has_all(initial, {"amount", "status", "concept", "category", "store_id", "expense_date", "repeat_monthly"})) {
    return;
  }
  in_write_transaction(connection, [&] { connection.execute(kDeleteDuplicatedMonthlyExpenses, {}); });
  sync_encrypted_sqlite();
}

void drop_retired_product_cost(Connection& connection, const ColumnSet& initial) {
  if (!initial.count("cost_price")) return;
  in_write_transaction(connection, [&] {
    if (table_columns(connection, "products").count("cost_price")) {
      connection.execute("ALTER TABLE products DROP COLUMN cost_price", {});
    }
  });
  sync_encrypted_sqlite();
}

// Indexes declared after stores were already in use; created when missing
// (an index changes no answer, only the time to find rows).
struct LaterIndex {
  const char* table;
  std::vector<std::string> columns;
};

const std::vector<LaterIndex>& later_indexes() {
  static const std::vector<LaterIndex> indexes{
      {"sale_details", {"sale_id"}},              // a sale's lines, read back after every sale
      {"sale_refunds", {"sale_id"}},              // whether a sale's lines were refunded, read with them
      {"sales", {"store_id", "created_at"}},      // a store's sales of a period (the owner's figures)
      {"sales", {"cash_register_id"}},            // a register's sales (its cash)
      {"sales", {"store_id", "customer_id", "total"}},  // each customer's total (rankings, debt ageing)
  };
  return indexes;
}

std::set<std::string> existing_indexes(Connection& connection) {
  const char* sql = connection.dialect() == Dialect::kPostgres
                        ? "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()"
                        : "SELECT name FROM sqlite_master WHERE type = 'index'";
  std::set<std::string> out;
  for (const Row& row : connection.query(sql, {})) out.insert(row.get_text(0));
  return out;
}

// Only a missing index is created, each in its own transaction: creating an
// index locks its table against writers until the commit, so a server
// starting beside another that is selling must not hold one table while it
// waits for the next (PostgreSQL ends such a cycle as a deadlock, and the
// starting server with it).
void create_later_indexes(Connection& connection) {
  const std::set<std::string> existing = existing_indexes(connection);
  for (const auto& later : later_indexes()) {
    const schema::Table& table = models::table_named(later.table);
    for (const schema::Index& index : schema::table_indexes(table)) {
      if (index.columns != later.columns || existing.count(schema::index_name(table, index))) continue;
      in_write_transaction(connection, [&] { connection.execute(schema::create_index_sql(table, index, true), {}); });
    }
  }
}

}  // namespace

void apply_compatibility_upgrades(Connection& connection) {
  std::map<std::string, ColumnSet> initial;
  for (const char* table : {"products", "users", "cash_registers", "cash_closures", "customers", "sales",
                            "sale_details", "expenses", "inventory_expirations", "inventory_movements",
                            "reminders"}) {
    initial[table] = table_columns(connection, table);
  }

  for (const AddColumns& step : additions_before_lot_rebuild()) {
    add_missing_columns(connection, step, initial[step.table]);
  }
  rebuild_lots_with_batch_rule(connection);
  for (const AddColumns& step : additions_after_lot_rebuild()) {
    add_missing_columns(connection, step, initial[step.table]);
  }
  remove_duplicated_monthly_expenses(connection, initial["expenses"]);
  drop_retired_product_cost(connection, initial["products"]);
  create_later_indexes(connection);
}

}  // namespace tikro::startup
