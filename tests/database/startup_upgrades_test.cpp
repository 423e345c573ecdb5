// Databases made by earlier versions are brought to the current shape at
// start, keeping their rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backend/database/database_error.hpp"
#include "backend/database/table.hpp"
#include "backend/models/tables.hpp"
#include "tests/database/startup_fixture.hpp"

namespace tikro::dbtest {
namespace {

constexpr const char* kOldStoresAndUsers = R"sql(
CREATE TABLE stores (id INTEGER NOT NULL PRIMARY KEY, zone_id INTEGER, name VARCHAR(160) NOT NULL,
  code VARCHAR(50) NOT NULL UNIQUE, address VARCHAR(240), is_active BOOLEAN NOT NULL,
  created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY, store_id INTEGER REFERENCES stores (id),
  full_name VARCHAR(160) NOT NULL, username VARCHAR(80) NOT NULL UNIQUE, email VARCHAR(180) UNIQUE,
  password_hash VARCHAR(255) NOT NULL, is_active BOOLEAN NOT NULL, two_factor_enabled BOOLEAN NOT NULL,
  created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
INSERT INTO stores VALUES (1, NULL, 'Mi tienda', 'STORE-001', NULL, 1, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000');
INSERT INTO users (id, store_id, full_name, username, email, password_hash, is_active, two_factor_enabled, created_at, updated_at)
VALUES (1, 1, 'Ana Admin', 'ana', 'ana@example.com', 'hash-a', 1, 0, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000'),
       (2, 1, 'Beto Caja', 'beto', NULL, 'hash-b', 0, 1, '2024-01-02 00:00:00.000000', '2024-01-02 00:00:00.000000');
)sql";

// Products and lots of a version that had neither batch numbers nor the
// batch in the lot rule, and still kept a cost price.
constexpr const char* kOldProductsAndLots = R"sql(
CREATE TABLE products (id INTEGER NOT NULL PRIMARY KEY, sku VARCHAR(80) NOT NULL UNIQUE, name VARCHAR(180) NOT NULL,
  unit VARCHAR(10) NOT NULL, is_bulk BOOLEAN NOT NULL, controls_expiration BOOLEAN NOT NULL, is_active BOOLEAN NOT NULL,
  cost_price NUMERIC(14, 2), created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
CREATE TABLE inventory_expirations (id INTEGER NOT NULL PRIMARY KEY, product_id INTEGER NOT NULL REFERENCES products (id),
  store_id INTEGER NOT NULL, expiration_date DATE NOT NULL, quantity NUMERIC(14, 3) NOT NULL,
  created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL,
  CONSTRAINT uq_inventory_expiration UNIQUE (product_id, store_id, expiration_date));
INSERT INTO products VALUES (1, 'A-1', 'Gaseosa', 'UND', 0, 1, 1, 1200.50, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000');
INSERT INTO inventory_expirations VALUES (7, 1, 1, '2025-05-01', 4, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000');
)sql";

constexpr const char* kLotAt = "'2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000'";

// Starts from the ten-column users table of kOldStoresAndUsers, so after the upgrade the eight
// added columns must follow at indexes 10 to 17. Each added column must be nullable, since the two
// existing rows have no value to give it. Only integrity_signature gets filled, once for each of
// the two users.
TEST_F(StartupTest, OldUsersTableGainsTheEightColumnsEmptyAndKeepsItsRows) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  script(kOldStoresAndUsers);
  startup();

  // The read session opens after startup() has returned, so it sees the upgraded table and the
  // signatures written at start.
  db::Session s(engine(), db::Intent::kRead);
  const std::vector<std::string> added = {"pin_hash",           "last_access_at", "current_cash_register",
                                          "phone",              "password_tail",  "password_changed_at",
                                          "security_code",      "integrity_signature"};
  auto columns = testing::table_columns(s, "users");
  for (const std::string& name : added) {
    SCOPED_TRACE(name);
    // The column is looked up by name, not by position. A missing column then stops at ASSERT_NE,
    // and SCOPED_TRACE says which one it was.
    auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == name; });
    ASSERT_NE(it, columns.end());
    EXPECT_FALSE(it->not_null);
    // The first start signs every user; the other added columns stay empty.
    const std::int64_t filled = name == "integrity_signature" ? 2 : 0;
    // The column name is spliced into the SQL because an identifier cannot be a bound parameter.
    // The names come only from the fixed list above.
    EXPECT_EQ(*s.scalar_int("SELECT count(*) FROM users WHERE " + name + " IS NOT NULL"), filled);
  }
  // The added columns come in the order of the upgrade, after the old ones.
  EXPECT_EQ(columns[10].name, "pin_hash");
  // Index 17 is 10 old columns plus 8 added minus one, so the last column added must be
  // integrity_signature, stored as VARCHAR(128).
  EXPECT_EQ(columns[17].name, "integrity_signature");
  EXPECT_EQ(columns[17].type, "VARCHAR(128)");

  // These old values are read back to show the rebuild kept every row's data. That includes row
  // 2's inactive flag and its password hash, which differ from row 1's.
  auto rows = s.query("SELECT id, username, email, password_hash, is_active FROM users ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_text("username"), "ana");
  EXPECT_EQ(rows[0].get_text("email"), "ana@example.com");
  EXPECT_EQ(rows[1].get_text("password_hash"), "hash-b");
  EXPECT_FALSE(rows[1].get_bool("is_active"));
}

// The customers and expenses tables here lack every column the upgrade adds. The test reads the
// stored CREATE text to check each added definition with its NOT NULL and DEFAULT. It then checks
// that the one old row in each table took those defaults.
TEST_F(StartupTest, AddedColumnsCarryTheirDefinitionsAndFillOldRowsWithTheDefault) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  script(R"sql(
    CREATE TABLE customers (id INTEGER NOT NULL PRIMARY KEY, full_name VARCHAR(180) NOT NULL,
      created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
    INSERT INTO customers VALUES (1, 'Carla', '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000');
    CREATE TABLE expenses (id INTEGER NOT NULL PRIMARY KEY, store_id INTEGER NOT NULL, category VARCHAR(80) NOT NULL,
      concept VARCHAR(240) NOT NULL, amount NUMERIC(14, 2) NOT NULL, expense_date DATE NOT NULL,
      created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
    INSERT INTO expenses VALUES (1, 1, 'Servicios', 'Luz', 50000, '2024-02-01', '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000');
  )sql");
  startup();

  // table_sql gives the statement kept in sqlite_master, or an empty string when the table is
  // missing. In that case every find below fails and the full text is printed.
  const std::string customers = table_sql("customers");
  for (const char* definition :
       {"store_id INTEGER NULL", "status VARCHAR(30) NOT NULL DEFAULT 'activo'",
        "credit_balance NUMERIC(14, 2) NOT NULL DEFAULT 0", "discount_percentage NUMERIC(5, 2) NOT NULL DEFAULT 0",
        "has_discount BOOLEAN NOT NULL DEFAULT 0", "discount_min_monthly_sales INTEGER NOT NULL DEFAULT 0"}) {
    // This is a plain substring match, so the spacing and case of each expected definition must
    // match the text the upgrade writes exactly.
    EXPECT_NE(customers.find(definition), std::string::npos) << definition << "\n" << customers;
  }
  // The single old customer row must satisfy all three defaults at once, so the count is 1.
  EXPECT_EQ(count("SELECT count(*) FROM customers WHERE status = 'activo' AND credit_balance = 0 AND has_discount = 0"), 1);
  EXPECT_NE(table_sql("expenses").find("status VARCHAR(30) NOT NULL DEFAULT 'pagado'"), std::string::npos);
  // The upgrade also adds repeat_monthly and paid_at to expenses. The old row must get 'pagado', 0
  // and NULL.
  EXPECT_EQ(count("SELECT count(*) FROM expenses WHERE status = 'pagado' AND repeat_monthly = 0 AND paid_at IS NULL"), 1);
}

// Two older shapes of the lot table both keep a three-column unique rule without the batch. In one
// the rule is a table constraint and there is no batch column. In the other the rule is a separate
// unique index and batch_number already exists. Startup must rebuild both shapes so that two
// batches of one product, store and date can coexist.
TEST_F(StartupTest, LotTableWithoutBatchInItsRuleIsRebuiltSoBatchesOfOneDateCoexist) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  struct Case {
    const char* name;
    const char* lots_table;  // the older table, with a three-column unique rule
  };
  // A null lots_table selects kOldProductsAndLots, which creates both tables itself.
  const std::vector<Case> cases = {
      {"rule as a constraint, no batch column", nullptr},
      {"rule as a unique index, batch column already there",
       R"sql(CREATE TABLE inventory_expirations (id INTEGER NOT NULL PRIMARY KEY, product_id INTEGER NOT NULL,
               store_id INTEGER NOT NULL, expiration_date DATE NOT NULL, batch_number VARCHAR(80),
               quantity NUMERIC(14, 3) NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL);
             CREATE UNIQUE INDEX ix_lot_rule ON inventory_expirations (product_id, store_id, expiration_date);
             INSERT INTO inventory_expirations VALUES (7, 1, 1, '2025-05-01', NULL, 4, '2024-01-01 00:00:00.000000',
                                                       '2024-01-01 00:00:00.000000');)sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown drops the engine, so the next engine() call builds a new one. Removing the file
    // then makes each case start from an empty database rather than the previous case's result.
    TearDown();
    std::filesystem::remove(dir_ / "store.db");
    if (c.lots_table == nullptr) {
      script(kOldProductsAndLots);
    } else {
      // This case's products table has no cost_price column. It only needs the product row that
      // the lot's product_id points at.
      script(R"sql(CREATE TABLE products (id INTEGER NOT NULL PRIMARY KEY, sku VARCHAR(80) NOT NULL UNIQUE,
                     name VARCHAR(180) NOT NULL, unit VARCHAR(10) NOT NULL, is_bulk BOOLEAN NOT NULL,
                     controls_expiration BOOLEAN NOT NULL, is_active BOOLEAN NOT NULL, created_at DATETIME NOT NULL,
                     updated_at DATETIME NOT NULL);
                   INSERT INTO products VALUES (1, 'A-1', 'Gaseosa', 'UND', 0, 1, 1, '2024-01-01 00:00:00.000000',
                                                '2024-01-01 00:00:00.000000');)sql");
      // The lot table with its unique index is committed in its own script after the products, so
      // the index already exists before startup runs.
      script(c.lots_table);
    }
    startup();

    // No table or index with the rebuild's work name may be left behind. Its presence would show a
    // rebuild that did not finish or clean up.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'inventory_expirations_batch_migration'"), 0);
    // The old lot keeps its id and quantity, and its batch becomes the empty string rather than
    // NULL.
    EXPECT_EQ(count("SELECT count(*) FROM inventory_expirations WHERE id = 7 AND batch_number = '' AND quantity = 4"), 1);
    // Two new lots share product 1, store 1 and the same date with the old lot, differing only in
    // batch ('L-1', 'L-2', ''). The three-column rule would refuse them.
    script(std::string("INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, "
                       "quantity, created_at, updated_at) VALUES (1, 1, '2025-05-01', 'L-1', 2, ") + kLotAt +
           "), (1, 1, '2025-05-01', 'L-2', 3, " + kLotAt + ")");
    // 3 = the old lot plus the two batches just inserted.
    EXPECT_EQ(count("SELECT count(*) FROM inventory_expirations WHERE expiration_date = '2025-05-01'"), 3);
    // The four-column rule holds: the same batch twice is refused.
    EXPECT_THROW(script(std::string("INSERT INTO inventory_expirations (product_id, store_id, expiration_date, "
                                    "batch_number, quantity, created_at, updated_at) VALUES (1, 1, '2025-05-01', "
                                    "'L-1', 1, ") + kLotAt + ")"),
                 db::DatabaseError);
    // The rebuilt table still refuses negative lots.
    EXPECT_THROW(script("UPDATE inventory_expirations SET quantity = -1 WHERE id = 7"), db::DatabaseError);
  }
}

// On a database the current start created, the stored lot table equals the model's generated
// CREATE text. A second start must then leave that text as it is and keep the lot row inserted in
// between.
TEST_F(StartupTest, LotTableThatAlreadyHasTheFourColumnRuleIsLeftUntouched) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  startup();
  const std::string before = table_sql("inventory_expirations");
  EXPECT_EQ(before, db::schema::create_table_sql(models::table_named("inventory_expirations")));
  // The product is inserted with only sku, name and timestamps, so its other columns rely on the
  // current schema's defaults.
  script(std::string("INSERT INTO products (id, sku, name, created_at, updated_at) VALUES (1, 'A-1', 'Gaseosa', ") +
         kLotAt + "); INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity, "
                  "created_at, updated_at) VALUES (1, 1, '2025-05-01', 'L-1', 2, " + kLotAt + ")");
  // If this second start rebuilt the table, the comparison below would still need both the same
  // text and the 'L-1' row to pass.
  startup();
  EXPECT_EQ(table_sql("inventory_expirations"), before);
  EXPECT_EQ(count("SELECT count(*) FROM inventory_expirations WHERE batch_number = 'L-1'"), 1);
}

// The expected ids {1, 4, 5, 6} show which rows count as duplicates. Rows 2 and 3 match row 1 in
// every column shown, so they are removed. Row 4 differs in status, row 5 in repeat_monthly and
// row 6 in amount, so all three stay. Among equals, the smallest id survives.
TEST_F(StartupTest, DuplicatedPendingMonthlyExpensesBecomeTheOneWithTheSmallestId) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  // The first start creates the current expenses table, so the insert below can name status and
  // repeat_monthly.
  startup();
  // ids 1-3: identical pending monthly; 4: paid twin; 5: pending twin not
  // repeating; 6: pending monthly of another amount.
  script(R"sql(
    INSERT INTO expenses (id, store_id, category, concept, amount, expense_date, status, repeat_monthly, created_at, updated_at) VALUES
      (1, 1, 'Arriendo', 'Local', 900000, '2025-03-05', 'pendiente', 1, '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000'),
      (2, 1, 'Arriendo', 'Local', 900000, '2025-03-05', 'pendiente', 1, '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000'),
      (3, 1, 'Arriendo', 'Local', 900000, '2025-03-05', 'pendiente', 1, '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000'),
      (4, 1, 'Arriendo', 'Local', 900000, '2025-03-05', 'pagado', 1, '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000'),
      (5, 1, 'Arriendo', 'Local', 900000, '2025-03-05', 'pendiente', 0, '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000'),
      (6, 1, 'Arriendo', 'Local', 950000, '2025-03-05', 'pendiente', 1, '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000');
  )sql");
  // The second start finds the duplicates already in place and merges them.
  startup();
  db::Session s(engine(), db::Intent::kRead);
  std::vector<std::int64_t> ids;
  for (const auto& row : s.query("SELECT id FROM expenses ORDER BY id")) ids.push_back(row.get_int(0));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4, 5, 6}));
}

// kOldProductsAndLots gives products a cost_price of 1200.50. The upgrade must drop that column,
// add image_path and discount_value, and keep the product with a discount of 0.
TEST_F(StartupTest, RetiredProductCostColumnIsDroppedAndProductsKept) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  script(kOldProductsAndLots);
  startup();
  const auto columns = column_names("products");
  EXPECT_FALSE(columns.count("cost_price"));
  EXPECT_TRUE(columns.count("image_path"));
  EXPECT_TRUE(columns.count("discount_value"));
  EXPECT_EQ(count("SELECT count(*) FROM products WHERE sku = 'A-1' AND name = 'Gaseosa' AND discount_value = 0"), 1);
}

// Five indexes are dropped from a database the first start built. The second start must recreate
// all five, so the count is 5.
TEST_F(StartupTest, IndexesOfSalesByTheirSaleAreAddedToStoresWithoutThem) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  startup();
  script("DROP INDEX ix_sale_details_sale_id; DROP INDEX ix_sale_refunds_sale_id; DROP INDEX ix_sales_store_created_at; "
         "DROP INDEX ix_sales_cash_register_id; DROP INDEX ix_sales_store_customer");
  // This start runs against tables that already exist, so it must add the indexes without
  // recreating the tables.
  startup();
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                  "('ix_sale_details_sale_id', 'ix_sale_refunds_sale_id', 'ix_sales_store_created_at', "
                  "'ix_sales_cash_register_id', 'ix_sales_store_customer')"),
            5);
}

// A start run twice must leave the same sqlite_master text and the same row count per table. This
// is checked both for a new database and for one of an older version.
TEST_F(StartupTest, SecondRunChangesNothing) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  struct Case {
    const char* name;
    std::string older_schema;  // empty: a new database
  };
  const std::vector<Case> cases = {
      {"new database", ""},
      {"database of an older version", std::string(kOldStoresAndUsers) + kOldProductsAndLots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same reset as in the lot test, so each case builds its own file.
    TearDown();
    std::filesystem::remove(dir_ / "store.db");
    // For the older case, both old schemas are joined into a single committed script.
    if (!c.older_schema.empty()) script(c.older_schema);
    startup();
    std::string schema;
    std::map<std::string, std::int64_t> counts;
    {
      db::Session s(engine(), db::Intent::kRead);
      schema = testing::dump_sqlite_master(s);
      counts = testing::row_counts(s);
    }
    startup();
    db::Session s(engine(), db::Intent::kRead);
    EXPECT_EQ(testing::dump_sqlite_master(s), schema);
    EXPECT_EQ(testing::row_counts(s), counts);
    // counts must have at least as many entries as there are declared tables, so the equality
    // above compares real data rather than two empty maps.
    EXPECT_GE(counts.size(), models::all_tables().size());
  }
}

// The stored CREATE text of each declared table must equal the model's generated text. The same
// holds for each of its indexes, looked up by the name index_name gives it.
TEST_F(StartupTest, EveryDeclaredTableAndIndexExistsAfterStart) {
  TIKRO_SQLITE_ONLY("the older versions' files and sqlite_master");
  startup();
  db::Session s(engine(), db::Intent::kRead);
  for (const auto& table : models::all_tables()) {
    SCOPED_TRACE(table.name);
    EXPECT_EQ(s.scalar_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table.name}),
              db::schema::create_table_sql(table));
    for (const auto& index : db::schema::table_indexes(table)) {
      EXPECT_EQ(s.scalar_text("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?",
                              {db::schema::index_name(table, index)}),
                db::schema::create_index_sql(table, index));
    }
  }
}

// Four writes that would leave inventory or lot stock below zero are each refused by the database
// itself. Every refusal carries the message invalid_stock_quantity and the constraint kind. Zero
// stays accepted, so the rule is quantity >= 0.
TEST_F(StartupTest, DatabaseRefusesNegativeStockWhateverTheWriter) {
  startup();
  script(std::string("INSERT INTO products (id, sku, name, created_at, updated_at) VALUES (1, 'A-1', 'Gaseosa', ") +
         kLotAt + "); INSERT INTO inventory (id, product_id, store_id, quantity, created_at, updated_at) VALUES (1, 1, 1, 5, " +
         kLotAt + "); INSERT INTO inventory_expirations (id, product_id, store_id, expiration_date, quantity, created_at, "
                  "updated_at) VALUES (1, 1, 1, '2025-05-01', 5, " + kLotAt + ")");
  // The cases are a negative new stock row, an update to -0.001 (the smallest step at scale 3), a
  // negative new lot, and a lot update from 5 to 5 - 6 = -1.
  const std::vector<std::string> refused = {
      std::string("INSERT INTO inventory (product_id, store_id, quantity, created_at, updated_at) VALUES (1, 2, -1, ") +
          kLotAt + ")",
      "UPDATE inventory SET quantity = -0.001 WHERE id = 1",
      std::string("INSERT INTO inventory_expirations (product_id, store_id, expiration_date, quantity, created_at, "
                  "updated_at) VALUES (1, 1, '2025-06-01', -1, ") + kLotAt + ")",
      "UPDATE inventory_expirations SET quantity = quantity - 6 WHERE id = 1",
  };
  for (const std::string& sql : refused) {
    SCOPED_TRACE(sql);
    // Each statement gets its own write session, and none of them is committed.
    db::Session s(engine());
    try {
      s.execute(sql);
      ADD_FAILURE() << "the statement was accepted";
    } catch (const db::DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "invalid_stock_quantity");
      EXPECT_EQ(e.kind(), db::DatabaseErrorKind::kConstraint);
    }
  }
  // Zero is a valid stock.
  script("UPDATE inventory SET quantity = 0 WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM inventory WHERE quantity = 0"), 1);
}

// In SQLCipher mode foreign keys are enforced; the lot rebuild must switch
// them off and back on around the table swap, and the file stays encrypted.
TEST_F(StartupTest, EncryptedOlderDatabaseIsUpgradedWithForeignKeysBackOn) {
  TIKRO_SQLITE_ONLY("SQLCipher files");
  // engine(true) must be the first engine() call. engine() builds the engine only once and sets
  // the encryption variable only then, so calling script() first would produce a plain file.
  engine(/*encrypted=*/true);
  script(kOldProductsAndLots);
  startup();
  // The old lot got its empty batch, so the rebuild ran on the encrypted file.
  EXPECT_EQ(count("SELECT count(*) FROM inventory_expirations WHERE id = 7 AND batch_number = ''"), 1);
  script(std::string("INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, "
                     "quantity, created_at, updated_at) VALUES (1, 1, '2025-05-01', 'L-1', 2, ") + kLotAt + ")");
  EXPECT_EQ(count("SELECT count(*) FROM inventory_expirations WHERE expiration_date = '2025-05-01'"), 2);
  {
    // Both pooled connections, whichever of them did the rebuild.
    auto first = engine()->acquire();
    // The first connection is still held while the second is acquired, so the two are different
    // pooled connections.
    auto second = engine()->acquire();
    EXPECT_EQ(first->query("PRAGMA foreign_keys", {}).front().get_int(0), 1);
    EXPECT_EQ(second->query("PRAGMA foreign_keys", {}).front().get_int(0), 1);
  }
  // Product 99 does not exist, so this insert only fails if foreign keys are enforced.
  EXPECT_THROW(script(std::string("INSERT INTO inventory_expirations (product_id, store_id, expiration_date, "
                                  "quantity, created_at, updated_at) VALUES (99, 1, '2025-05-01', 1, ") + kLotAt + ")"),
               db::DatabaseError);
  // A plain SQLite file begins with the header text "SQLite format 3". An encrypted file's first
  // bytes must differ from it.
  EXPECT_NE(file_bytes(dir_ / "store.db").substr(0, 15), "SQLite format 3");
}

}  // namespace
}  // namespace tikro::dbtest
