// The generated DDL: exact text for a few tables, the naming rules, the
// creation order, and that every table's DDL is accepted by SQLite.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "backend/database/table.hpp"
#include "backend/models/tables.hpp"

namespace {

using tikro::models::all_tables;
using tikro::models::table_named;

TEST(SchemaDdl, UsersTableMatchesItsDeclaredColumns) {
  const std::string expected =
      "CREATE TABLE users (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tstore_id INTEGER, \n"
      "\tfull_name VARCHAR(160) NOT NULL, \n"
      "\tusername VARCHAR(80) NOT NULL, \n"
      "\temail VARCHAR(180), \n"
      "\tphone VARCHAR(40), \n"
      "\tpassword_hash VARCHAR(255) NOT NULL, \n"
      "\tpassword_tail VARCHAR(3), \n"
      "\tpassword_changed_at DATETIME, \n"
      "\tsecurity_code VARCHAR(512), \n"
      "\tpin_hash VARCHAR(255), \n"
      "\tintegrity_signature VARCHAR(128), \n"
      "\tlast_access_at DATETIME, \n"
      "\tcurrent_cash_register VARCHAR(80), \n"
      "\tis_active BOOLEAN DEFAULT 1 NOT NULL, \n"
      "\ttwo_factor_enabled BOOLEAN DEFAULT 0 NOT NULL, \n"
      "\tcreated_at DATETIME NOT NULL, \n"
      "\tupdated_at DATETIME NOT NULL, \n"
      "\tCONSTRAINT pk_users PRIMARY KEY (id), \n"
      "\tCONSTRAINT uq_users_username UNIQUE (username), \n"
      "\tCONSTRAINT uq_users_email UNIQUE (email), \n"
      "\tCONSTRAINT fk_users_store_id_stores FOREIGN KEY(store_id) REFERENCES stores (id)\n"
      ")";
  EXPECT_EQ(tikro::db::schema::create_table_sql(table_named("users")), expected);
  EXPECT_TRUE(tikro::db::schema::create_indexes_sql(table_named("users")).empty());
}

TEST(SchemaDdl, InventoryExpirationsCarriesTheFourColumnLotRule) {
  const std::string expected =
      "CREATE TABLE inventory_expirations (\n"
      "\tid INTEGER NOT NULL, \n"
      "\tproduct_id INTEGER NOT NULL, \n"
      "\tstore_id INTEGER NOT NULL, \n"
      "\texpiration_date DATE NOT NULL, \n"
      "\tbatch_number VARCHAR(80) DEFAULT '' NOT NULL, \n"
      "\tquantity NUMERIC(14, 3) DEFAULT 0 NOT NULL, \n"
      "\tcreated_at DATETIME NOT NULL, \n"
      "\tupdated_at DATETIME NOT NULL, \n"
      "\tCONSTRAINT pk_inventory_expirations PRIMARY KEY (id), \n"
      "\tCONSTRAINT uq_inventory_expiration UNIQUE (product_id, store_id, expiration_date, "
      "batch_number), \n"
      "\tCONSTRAINT fk_inventory_expirations_product_id_products FOREIGN KEY(product_id) "
      "REFERENCES products (id), \n"
      "\tCONSTRAINT fk_inventory_expirations_store_id_stores FOREIGN KEY(store_id) "
      "REFERENCES stores (id)\n"
      ")";
  EXPECT_EQ(tikro::db::schema::create_table_sql(table_named("inventory_expirations")), expected);
}

TEST(SchemaDdl, IndexesAndSelfNamedConstraintsFollowTheRules) {
  struct Case {
    const char* table;
    std::vector<std::string> indexes;
    std::vector<std::string> fragments;  // must all appear in the CREATE TABLE text
  };
  const std::vector<Case> cases = {
      {"products",
       {"CREATE INDEX ix_products_central_product_id ON products (central_product_id)"},
       {"CONSTRAINT uq_products_sku UNIQUE (sku)", "CONSTRAINT uq_products_barcode UNIQUE (barcode)",
        "unit VARCHAR(10) DEFAULT 'UND' NOT NULL",
        "discount_value NUMERIC(14, 2) DEFAULT 0 NOT NULL",
        "CONSTRAINT fk_products_category_id_categories FOREIGN KEY(category_id) REFERENCES categories (id)"}},
      {"product_prices", {}, {"CONSTRAINT uq_product_price_scope UNIQUE (product_id, store_id, zone_id)"}},
      {"inventory", {}, {"CONSTRAINT uq_inventory_product_store UNIQUE (product_id, store_id)"}},
      {"user_roles", {}, {"CONSTRAINT pk_user_roles PRIMARY KEY (user_id, role_id)"}},
      {"sale_refund_details",
       {},
       {"CONSTRAINT pk_sale_refund_details PRIMARY KEY (refund_id, sale_detail_id)",
        "CONSTRAINT uq_sale_refund_detail UNIQUE (sale_detail_id)"}},
      {"venue_tables",
       {"CREATE INDEX ix_venue_tables_store_id ON venue_tables (store_id)"},
       {"CONSTRAINT uq_venue_tables_store_id UNIQUE (store_id, name)"}},
      {"table_accounts",
       {"CREATE INDEX ix_table_accounts_store_id ON table_accounts (store_id)"},
       {"CONSTRAINT uq_table_accounts_active_table_id UNIQUE (active_table_id)",
        "CONSTRAINT fk_table_accounts_active_table_id_venue_tables FOREIGN KEY(active_table_id) "
        "REFERENCES venue_tables (id)",
        "label VARCHAR(100) DEFAULT '' NOT NULL"}},
      {"entertainment_rounds",
       {"CREATE INDEX ix_entertainment_rounds_account_id ON entertainment_rounds (account_id)"},
       {"UNIQUE (account_id, number)", "UNIQUE (account_id, request_id)",
        "CONSTRAINT fk_entertainment_rounds_source_id_entertainment_rounds FOREIGN KEY(source_id) "
        "REFERENCES entertainment_rounds (id)"}},
      {"bold_orders",
       {"CREATE INDEX ix_bold_orders_store_id ON bold_orders (store_id)",
        "CREATE INDEX ix_bold_orders_cash_register_id ON bold_orders (cash_register_id)",
        "CREATE INDEX ix_bold_orders_status ON bold_orders (status)",
        "CREATE INDEX ix_bold_orders_venue_account_id ON bold_orders (venue_account_id)"},
       {"id VARCHAR(36) NOT NULL", "CONSTRAINT pk_bold_orders PRIMARY KEY (id)",
        "CONSTRAINT uq_bold_orders_store_id UNIQUE (store_id, request_key)"}},
      {"bold_configurations",
       {},
       {"CONSTRAINT pk_bold_configurations PRIMARY KEY (store_id, environment)",
        "terminals JSON DEFAULT '[]' NOT NULL"}},
      {"employee_schedules", {}, {"start_time TIME NOT NULL", "created_by INTEGER, "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const auto& table = table_named(c.table);
    EXPECT_EQ(tikro::db::schema::create_indexes_sql(table), c.indexes);
    const std::string ddl = tikro::db::schema::create_table_sql(table);
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(ddl.find(fragment), std::string::npos) << fragment << "\nin\n" << ddl;
    }
  }
}

TEST(SchemaDdl, CheckConstraintsAndQuotedDefaultsAreNamedAndEscaped) {
  using namespace tikro::db::schema;
  Table table{"widgets",
              {id_column(), varchar("label", 20).not_null().default_text("it's"), money("price")},
              {check_constraint("price_positive", "price > 0")},
              {Index{{"label", "price"}, {}, true}},
              false};
  const std::string ddl = create_table_sql(table, true);
  EXPECT_EQ(ddl.rfind("CREATE TABLE IF NOT EXISTS widgets (", 0), 0u);
  EXPECT_NE(ddl.find("label VARCHAR(20) DEFAULT 'it''s' NOT NULL"), std::string::npos);
  EXPECT_NE(ddl.find("CONSTRAINT ck_widgets_price_positive CHECK (price > 0)"), std::string::npos);
  EXPECT_EQ(create_indexes_sql(table),
            std::vector<std::string>{"CREATE UNIQUE INDEX ix_widgets_label ON widgets (label, price)"});
}

TEST(SchemaDdl, EveryTableOfTheSystemIsDeclaredOnce) {
  const std::vector<std::string> expected = {
      "zones", "stores", "users", "roles", "permissions", "user_roles", "role_permissions",
      "audit_logs", "app_settings", "sync_queue", "categories", "brands", "products",
      "product_prices", "inventory", "inventory_expirations", "inventory_movements", "sales",
      "sale_details", "sales_day_totals", "sales_hour_totals", "product_sales_totals",
      "customer_sales_totals", "sales_summary_state", "sale_refunds", "sale_refund_details", "customers",
      "customer_payment_records", "cash_registers", "cash_movements", "cash_closures",
      "cash_reconciliations", "venue_tables", "deleted_venue_tables", "table_accounts",
      "table_account_segments", "table_account_lines", "entertainment_bundles",
      "entertainment_rounds", "round_sale_items", "inventory_reversals", "account_split_payments",
      "suppliers", "supplier_visits", "expenses", "supplier_payables", "supplier_payments",
      "business_goals", "business_losses", "reminders", "employee_schedules",
      "bold_configurations", "bold_orders", "bold_payments", "bold_relays", "bold_pairings",
      "bold_events", "idempotency_keys"};
  std::multiset<std::string> declared;
  for (const auto& table : all_tables()) declared.insert(table.name);
  EXPECT_EQ(declared, std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST(SchemaDdl, ParentsAreCreatedBeforeTheirChildren) {
  std::set<std::string> created;
  for (const auto& table : all_tables()) {
    for (const auto& column : table.columns) {
      if (!column.fk) continue;
      EXPECT_TRUE(column.fk->table == table.name || created.count(column.fk->table))
          << table.name << "." << column.name << " references " << column.fk->table
          << " before it exists";
    }
    created.insert(table.name);
  }
}

// foreign_key_check fails with "foreign key mismatch" when a referenced
// column is neither a primary key nor unique.
TEST(SchemaDdl, EveryTableIsAcceptedBySqliteWithValidReferences) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const auto& table : all_tables()) {
    SCOPED_TRACE(table.name);
    std::string sql = tikro::db::schema::create_table_sql(table);
    for (const auto& index : tikro::db::schema::create_indexes_sql(table)) sql += ";\n" + index;
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
  }
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA foreign_key_check", nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace

namespace {

TEST(SchemaDdl, ColumnMetadataGivesDecimalScaleAndTheTimestampPair) {
  struct Case {
    const char* table;
    const char* column;
    tikro::db::schema::SqlType type;
    int scale;
    bool nullable;
  };
  using tikro::db::schema::SqlType;
  const Case cases[] = {
      {"sale_details", "quantity", SqlType::Numeric, 3, false},
      {"sale_details", "unit_price", SqlType::Numeric, 2, false},
      {"customers", "discount_percentage", SqlType::Numeric, 2, false},
      {"sales", "cash_tendered", SqlType::Numeric, 2, true},
      {"sales", "created_at", SqlType::DateTime, 0, false},
      {"entertainment_rounds", "created_at", SqlType::DateTime, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    auto column = table_named(c.table).column(c.column);
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(column->type, c.type);
    EXPECT_EQ(column->scale, c.scale);
    EXPECT_EQ(column->nullable, c.nullable);
  }
  EXPECT_FALSE(table_named("entertainment_rounds").column("updated_at").has_value());
  EXPECT_FALSE(table_named("user_roles").timestamps);
}

}  // namespace
