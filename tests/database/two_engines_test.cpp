// The store behaves alike on SQLite and on PostgreSQL: every test here runs
// on the engine of the run (a SQLite file, or in a central run a fresh
// PostgreSQL schema; see tests/support/test_database.hpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/database/database_error.hpp"
#include "backend/database/placeholders.hpp"
#include "backend/database/session.hpp"
#include "backend/startup/startup.hpp"
#include "backend/database/table.hpp"
#include "tests/database/scratch.hpp"
#include "tests/support/forked_processes.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/schema_dump.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::db {
namespace {

using namespace std::chrono;

TEST(Placeholders, AreNumberedOutsideQuotedTextAndComments) {
  struct Case {
    const char* sql;
    const char* numbered;
    std::size_t parameters;
  };
  const Case cases[] = {
      {"SELECT ?", "SELECT $1", 1},
      {"INSERT INTO t (a, b) VALUES (?, ?)", "INSERT INTO t (a, b) VALUES ($1, $2)", 2},
      {"SELECT '?', ? FROM t", "SELECT '?', $1 FROM t", 1},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
      {"SELECT E'\\'?', ?", "SELECT E'\\'?', $1", 1},
      {"SELECT \"odd?name\" FROM t WHERE a = ?", "SELECT \"odd?name\" FROM t WHERE a = $1", 1},
      {"SELECT ? -- is it ?\n, ?", "SELECT $1 -- is it ?\n, $2", 2},
      {"SELECT /* ? /* nested ? */ ? */ ?", "SELECT /* ? /* nested ? */ ? */ $1", 1},
      {"SELECT $$ ? $$, $tag$ ? $tag$, ?", "SELECT $$ ? $$, $tag$ ? $tag$, $1", 1},
      {"WHERE (? IS NULL OR a = ?)", "WHERE (CAST($1 AS TEXT) IS NULL OR a = $2)", 2},
      {"WHERE ? is not null", "WHERE CAST($1 AS TEXT) is not null", 1},
      {"WHERE ? ISNULL_x", "WHERE $1 ISNULL_x", 1},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const NumberedSql out = number_placeholders(c.sql);
    EXPECT_EQ(out.sql, c.numbered);
    EXPECT_EQ(out.parameters, c.parameters);
  }
}

// The smallest table that items.store_id can reference.
schema::Table stores_table() {
  using namespace schema;
  return Table{"stores", {id_column(), varchar("name", 80).not_null()}, {}, {}, false};
}

// items has one column of each helper type: name is unique and not null, active defaults to 1, and
// store_id references stores.
schema::Table items_table() {
  using namespace schema;
  return Table{"items",
               {id_column(), integer("store_id").references("stores"), varchar("name", 80).not_null().unique_key(),
                quantity("qty"), money("price"), boolean("active").not_null().default_value("1"), datetime("at"),
                date("day"), text("note")},
               {},
               {},
               false};
}

class TwoEnginesTest : public ::testing::Test {
 protected:
  // Both tables are created in the SQL of the run's dialect. The one store row gets id 1, which
  // later tests lock and reference.
  void SetUp() override {
    engine_ = make_test_engine();
    Session s(engine_);
    for (const auto& table : {stores_table(), items_table()}) {
      s.execute(schema::create_table_sql(table, false, engine_->dialect()));
    }
    s.execute("INSERT INTO stores (name) VALUES ('Principal')");
    s.commit();
  }
  // The engine is disposed before reset_engine is called. A test that never reached SetUp's
  // assignment leaves engine_ null, which the check skips.
  void TearDown() override {
    if (engine_) engine_->dispose();
    reset_engine();
  }

  // Every call uses the same database address under the isolated root, so a second engine reaches
  // the same database as engine_. Only the busy timeout can differ.
  std::shared_ptr<Engine> make_test_engine(milliseconds busy_timeout = kDefaultBusyTimeout) {
    EngineConfig config;
    config.database_url = isolated_.database_url(isolated_.root() / "store.db");
    config.key_material = "key-material-of-the-two-engine-tests";
    config.busy_timeout = busy_timeout;
    return make_engine(config);
  }

  // A new read session counts only committed rows.
  std::int64_t count_items() {
    Session s(engine_, Intent::kRead);
    return *s.scalar_int("SELECT count(*) FROM items");
  }

  testing::IsolatedEnvironment isolated_;
  // Plain SQLite keeps the tests quick; the encryption has tests of its own.
  dbtest::ScopedEnv encryption_{"TIKRO_SQLITE_ENCRYPTION", "off"};
  std::shared_ptr<Engine> engine_;
};

TEST_F(TwoEnginesTest, TheRunUsesTheSelectedEngine) {
  EXPECT_EQ(engine_->dialect(), testing::central_database() ? Dialect::kPostgres : Dialect::kSqlite);
}

TEST_F(TwoEnginesTest, QuestionMarksInQuotedTextAndCommentsAreNotParameters) {
  Session s(engine_);
  // Only the middle ? is a parameter, so a single bound value fills it. The ? inside the quotes
  // and the comment stay text.
  auto row = s.query_one("SELECT '?' AS q, ? AS v, 'o''?' AS r -- a comment? yes\n", {"valor"});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_text("q"), "?");
  EXPECT_EQ(row->get_text("v"), "valor");
  EXPECT_EQ(row->get_text("r"), "o'?");
  // A parameter tested for NULL needs no cast from the caller.
  s.execute("INSERT INTO items (name, note) VALUES (?, ?)", {"a", std::nullopt});
  // With NULL bound, ? IS NULL is true for the single row, giving 1. With "x", the first test is
  // false and note = 'x' is not true for a NULL note, giving 0.
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM items WHERE (? IS NULL OR note = ?)",
                         {std::optional<std::string>(), std::optional<std::string>()}),
            1);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM items WHERE (? IS NULL OR note = ?)", {"x", "x"}), 0);
}

TEST_F(TwoEnginesTest, ValuesRoundTripIdentically) {
  struct Case {
    const char* name;
    std::optional<std::string> qty;    // NUMERIC(14, 3), as text
    std::optional<std::string> price;  // NUMERIC(14, 2), as text
    bool active;
    std::optional<core::UtcTime> at;
    std::optional<core::Date> day;
    std::optional<std::string> note;
    const char* qty_read;  // at the column's scale
    const char* price_read;
  };
  // One time has microseconds and the other none, so the storage format must keep the fraction
  // when present and round-trip both.
  const core::UtcTime micro = sys_days{2026y / June / 1} + 14h + 5min + 9s + 123456us;
  const core::UtcTime whole = sys_days{2024y / February / 29} + 23h + 59min + 59s;
  // Values read back at the column's scale gain trailing zeros: "5" becomes "5.000" and "7"
  // becomes "7.00". Absent numbers read as "" because the optional is empty.
  const std::vector<Case> cases = {
      {"fraction", "12.345", "0.10", true, micro, 2026y / June / 1, "Ñandú 'señor' \"x\" ?", "12.345", "0.10"},
      {"whole numbers", "5", "7", false, whole, 2024y / February / 29, "", "5.000", "7.00"},
      {"negative and large", "-0.001", "999999999999.99", true, std::nullopt, std::nullopt, std::nullopt, "-0.001",
       "999999999999.99"},
      {"absent", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, "línea\nnueva", "", ""},
  };
  {
    Session s(engine_);
    for (const Case& c : cases) {
      // Decimals are parsed from text, so bound values do not pass through floating point.
      std::optional<core::Decimal> qty, price;
      if (c.qty) qty = core::Decimal::from_string(*c.qty);
      if (c.price) price = core::Decimal::from_string(*c.price);
      s.execute("INSERT INTO items (name, qty, price, active, at, day, note) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {c.name, qty, price, c.active, c.at, c.day, c.note});
    }
    s.commit();
  }
  Session s(engine_, Intent::kRead);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = s.query_one("SELECT qty, price, active, at, day, note FROM items WHERE name = ?", {c.name});
    ASSERT_TRUE(row);
    // The scale passed here matches the column's scale, and that is what fixes the number of
    // digits to_string prints.
    auto qty = row->optional_decimal("qty", 3);
    auto price = row->optional_decimal("price", 2);
    EXPECT_EQ(qty ? qty->to_string() : "", c.qty_read);
    EXPECT_EQ(price ? price->to_string() : "", c.price_read);
    EXPECT_EQ(row->get_bool("active"), c.active);
    EXPECT_EQ(row->get_int("active"), c.active ? 1 : 0);
    EXPECT_EQ(row->optional_datetime("at"), c.at);
    if (c.at) {
      // The stored text must equal format_utc_storage on both engines, not only parse back to the
      // same time.
      EXPECT_EQ(row->get_text("at"), core::format_utc_storage(*c.at));
    }
    EXPECT_EQ(row->optional_date("day"), c.day);
    EXPECT_EQ(row->optional_text("note"), c.note);
  }
  // Booleans are written TRUE/FALSE in SQL and the default is TRUE.
  Session w(engine_);
  w.execute("INSERT INTO items (name) VALUES ('por defecto')");
  // TRUE matches "fraction", "negative and large" and the default row, so 3. FALSE matches "whole
  // numbers" and "absent", so 2.
  EXPECT_EQ(w.scalar_int("SELECT count(*) FROM items WHERE active = TRUE"), 3);
  EXPECT_EQ(w.scalar_int("SELECT count(*) FROM items WHERE active = FALSE"), 2);
}

// Bytewise order puts uppercase ASCII before lowercase and a prefix before its longer forms ("a"
// before "ab"). The multi-byte UTF-8 "á" sorts after all ASCII.
TEST_F(TwoEnginesTest, TextSortsBytewise) {
  Session s(engine_);
  for (const char* name : {"b", "á", "B", "a", "Z", "ab"}) s.execute("INSERT INTO items (name) VALUES (?)", {name});
  std::vector<std::string> order;
  for (const Row& row : s.query("SELECT name FROM items ORDER BY name")) order.push_back(row.get_text(0));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "Z", "a", "ab", "b", "á"}));
  // Equality is exact too: another case is another value.
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM items WHERE name = 'A'"), 0);
}

// On the empty items table, two inserts in one session must get consecutive ids, and the returned
// id must find its own row.
TEST_F(TwoEnginesTest, InsertReturningIdGivesEachNewRowsId) {
  Session s(engine_);
  const std::int64_t first = s.insert_returning_id("INSERT INTO items (name) VALUES (?)", {"primero"});
  const std::int64_t second = s.insert_returning_id("INSERT INTO items (name) VALUES (?)", {"segundo"});
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(s.scalar_text("SELECT name FROM items WHERE id = ?", {second}), "segundo");
}

TEST_F(TwoEnginesTest, AFailedStatementUndoneToASavepointLeavesTheWorkUsable) {
  Session s(engine_);
  s.execute("INSERT INTO items (name) VALUES ('unico')");
  {
    // The savepoint is taken before the failing statement. Rolling back to it undoes only that
    // statement, so the first 'unico' stays and the session can go on writing. On PostgreSQL, a
    // failed statement otherwise blocks the rest of the transaction.
    Savepoint attempt = s.savepoint();
    try {
      s.execute("INSERT INTO items (name) VALUES ('unico')");
      FAIL() << "duplicate accepted";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseErrorKind::kConstraint);
    }
    attempt.rollback();
  }
  s.execute("INSERT INTO items (name) VALUES ('otro')");
  s.commit();
  // 2 = the first 'unico' plus 'otro'. The refused duplicate left nothing behind.
  EXPECT_EQ(count_items(), 2);
}

TEST_F(TwoEnginesTest, UniqueAndNotNullFailuresAreConstraintErrors) {
  struct Case {
    const char* what;
    const char* sql;
  };
  // The unique case fails inside one two-row insert, so neither row stays.
  const Case cases[] = {
      {"unique", "INSERT INTO items (name) VALUES ('x'), ('x')"},
      {"not null", "INSERT INTO items (name) VALUES (NULL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(engine_);
    try {
      s.execute(c.sql);
      ADD_FAILURE() << "accepted";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseErrorKind::kConstraint);
    }
  }
  // No session committed, so the table stays empty.
  EXPECT_EQ(count_items(), 0);
}

// holder locks store 1 and writes without committing. A second engine with a 300 ms busy timeout
// then asks for the same lock. It must fail with kBusy only after waiting, and only the held row
// survives the final commit.
TEST_F(TwoEnginesTest, AWriterWaitingPastTheBusyTimeoutGetsABusyError) {
  auto impatient = make_test_engine(milliseconds(300));
  Session holder(engine_);
  holder.lock_store(1);
  holder.execute("INSERT INTO items (name) VALUES ('held')");
  Session late(impatient);
  const auto start = steady_clock::now();
  try {
    late.lock_store(1);
    late.execute("INSERT INTO items (name) VALUES ('late')");
    FAIL() << "the second writer did not wait for the first";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::kBusy) << e.what();
  }
  // The lower bound of 250 ms shows the late writer waited instead of failing at once.
  EXPECT_GE(steady_clock::now() - start, milliseconds(250));
  late.rollback();
  holder.commit();
  impatient->dispose();
  EXPECT_EQ(count_items(), 1);
}

// Each writer reads a counter, waits, and writes it back plus one: without a
// lock that serialises them, increments would be lost.
TEST_F(TwoEnginesTest, TheStoreLockSerialisesTwoWritersOfOneStore) {
  {
    Session s(engine_);
    s.execute("INSERT INTO items (store_id, name, qty) VALUES (1, 'contador', 0)");
    s.commit();
  }
  // 2 writers × 5 rounds = 10 increments, so the counter must end at "10.000".
  constexpr int kWriters = 2;
  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          Session s(engine_);
          s.lock_store(1);
          auto value = *s.scalar_decimal("SELECT qty FROM items WHERE name = 'contador'", 3);
          // The pause between reading and writing the counter widens the window in which an
          // unserialised second writer would read the same value.
          std::this_thread::sleep_for(milliseconds(20));
          s.execute("UPDATE items SET qty = ? WHERE name = 'contador'", {value + core::Decimal::from_int(1)});
          s.commit();
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  Session s(engine_, Intent::kRead);
  EXPECT_EQ(s.scalar_decimal("SELECT qty FROM items WHERE name = 'contador'", 3)->to_string(), "10.000");
}

// The shape of the database as its catalogue tells it, for comparing runs.
std::string schema_text(Session& s, Dialect dialect) {
  // On PostgreSQL there is no stored CREATE text. Instead the columns, the non-CHECK constraints,
  // the indexes and the triggers of the current schema are listed one per line, each list in
  // sorted order, so two runs compare as text.
  if (dialect == Dialect::kSqlite) return testing::dump_sqlite_master(s);
  std::string out;
  const char* queries[] = {
      "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
      "COALESCE(column_default, '') FROM information_schema.columns WHERE table_schema = current_schema() "
      "ORDER BY 1",
      "SELECT table_name || ' ' || constraint_name || ' ' || constraint_type FROM information_schema.table_constraints "
      "WHERE table_schema = current_schema() AND constraint_type <> 'CHECK' ORDER BY 1",
      "SELECT indexname || ' ' || indexdef FROM pg_indexes WHERE schemaname = current_schema() ORDER BY 1",
      "SELECT trigger_name || ' ' || event_manipulation || ' ' || event_object_table FROM information_schema.triggers "
      "WHERE trigger_schema = current_schema() ORDER BY 1",
  };
  for (const char* sql : queries) {
    for (const Row& row : s.query(sql)) out += row.get_text(0) + "\n";
  }
  return out;
}

class StartupOnTwoEnginesTest : public TwoEnginesTest {
 protected:
  // Only the engine is made, with no tables, so create_db_and_tables builds the database from
  // empty.
  void SetUp() override { engine_ = make_test_engine(); }
};

TEST_F(StartupOnTwoEnginesTest, ASecondStartChangesNothing) {
  startup::create_db_and_tables(engine_);
  std::string schema;
  std::map<std::string, std::int64_t> counts;
  {
    Session s(engine_, Intent::kRead);
    schema = schema_text(s, engine_->dialect());
    counts = testing::row_counts(s);
  }
  startup::create_db_and_tables(engine_);
  Session s(engine_, Intent::kRead);
  EXPECT_EQ(schema_text(s, engine_->dialect()), schema);
  EXPECT_EQ(testing::row_counts(s), counts);
  // The seed rows are written once: 1 store and 2 roles.
  EXPECT_EQ(counts.at("stores"), 1);
  EXPECT_EQ(counts.at("roles"), 2);
  // The same constraint names on both engines.
  for (const char* name : {"pk_users", "uq_users_username", "uq_users_email", "fk_users_store_id_stores"}) {
    EXPECT_NE(schema.find(name), std::string::npos) << name;
  }
}

// A server starting beside one that is selling: with its indexes in place,
// the start locks none of the tables a sale writes (a lock taken on one while
// a sale holds the next ended as a deadlock that stopped the start).
TEST_F(StartupOnTwoEnginesTest, AStartBesideAnOpenSaleWaitsForNoTableTheSaleWrites) {
  // The test needs PostgreSQL's table-level locks.
  if (engine_->dialect() != Dialect::kPostgres) GTEST_SKIP() << "one SQLite writer at a time holds the whole file";
  startup::create_db_and_tables(engine_);
  Session sale(engine_);
  for (const char* table : {"sales", "sale_details", "sale_refunds"}) {
    // ROW EXCLUSIVE is the lock PostgreSQL takes for INSERT, UPDATE and DELETE, so this session
    // stands in for an open sale on the three tables.
    sale.execute(std::string("LOCK TABLE ") + table + " IN ROW EXCLUSIVE MODE");
  }
  // The starting engine gets a bounded busy timeout. If the start needed a lock conflicting with
  // the sale's, it would wait on the sale and the call would throw instead of finishing.
  auto starting = make_test_engine(milliseconds(1500));
  EXPECT_NO_THROW(startup::create_db_and_tables(starting));
  starting->dispose();
  // The rollback releases the sale's locks, and only after the start has finished.
  sale.rollback();
}

TEST_F(StartupOnTwoEnginesTest, ServersStartingTogetherPrepareTheDatabaseOnce) {
  // engine_ is disposed before forking, and a new one is made after the children finish, so the
  // parent has no connection open while they prepare the database.
  engine_->dispose();
  const std::string address = isolated_.database_url(isolated_.root() / "store.db");
  // Three processes run startup at the same time on the same empty database, and each returns "ok"
  // only if startup did not throw.
  auto results = testing::run_in_forked_processes(3, [&] {
    EngineConfig config;
    config.database_url = address;
    config.key_material = "key-material-of-the-two-engine-tests";
    auto engine = make_engine(config);
    startup::create_db_and_tables(engine);
    engine->dispose();
    return std::string("ok");
  });
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "ok"}));
  engine_ = make_test_engine();
  Session s(engine_, Intent::kRead);
  // The seed rows exist exactly once despite three starts: 1 zone, 1 store, 2 roles and 14
  // permissions.
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM zones"), 1);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM stores"), 1);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM roles"), 2);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM permissions"), 14);
}

}  // namespace
}  // namespace tikro::db
