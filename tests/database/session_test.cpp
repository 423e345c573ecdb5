// The unit of work: transactions, savepoints, pooling and typed values.
#include <gtest/gtest.h>

#include <stdexcept>

#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "tests/database/scratch.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::db {
namespace {

using dbtest::Scratch;
using dbtest::ScopedEnv;

// Each test gets a new SQLite file in its own scratch folder, with items referencing stores and
// holding a UNIQUE name.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Limited to the SQLite backend, since the checks read SQLite's stored forms such as typeof().
    TIKRO_SQLITE_ONLY("the SQLite backend's stored forms (two_engines_test.cpp covers both)");
    EngineConfig config;
    config.database_url = dbtest::sqlite_address(dir_ / "store.db");
    config.key_material = "key-material-of-the-test";
    engine_ = make_engine(config);
    Session s(engine_);
    s.execute_script(R"sql(
      CREATE TABLE stores (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
      CREATE TABLE items (id INTEGER PRIMARY KEY, store_id INTEGER REFERENCES stores(id),
                          name TEXT NOT NULL UNIQUE, qty NUMERIC(14, 3), active BOOLEAN, note TEXT, data BLOB);
      INSERT INTO stores (id, name) VALUES (1, 'Principal');
    )sql");
    // Commits the schema so sessions on other pooled connections see both tables and the store
    // row.
    s.commit();
  }
  void TearDown() override { reset_engine(); }

  std::int64_t count_items() {
    Session s(engine_, Intent::kRead);
    return *s.scalar_int("SELECT count(*) FROM items");
  }

  // Plain mode keeps these tests quick: every SQLCipher connection derives
  // its key anew. The encryption has tests of its own.
  ScopedEnv encryption_{"TIKRO_SQLITE_ENCRYPTION", "off"};
  // Members are destroyed in reverse order, so engine_ goes before dir_ and dir_ before
  // encryption_.
  Scratch dir_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(SessionTest, CommittedWorkStaysAndAbandonedWorkIsRolledBack) {
  {
    Session s(engine_);
    s.execute("INSERT INTO items (name) VALUES (?)", {"kept"});
    s.commit();
    // Work after a commit starts a new transaction; this rollback drops only this insert, not
    // "kept".
    s.execute("INSERT INTO items (name) VALUES (?)", {"dropped by rollback"});
    s.rollback();
    // Left uncommitted when `s` leaves the block, so it leaves no row.
    s.execute("INSERT INTO items (name) VALUES (?)", {"abandoned"});
  }
  Session check(engine_, Intent::kRead);
  auto rows = check.query("SELECT name FROM items ORDER BY id");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get_text("name"), "kept");
}

TEST_F(SessionTest, SavepointRolledBackInsideCommittedWorkLeavesNoTrace) {
  {
    Session s(engine_);
    s.execute("INSERT INTO items (name) VALUES ('before')");
    {
      // `quote` is destroyed unreleased at the end of this block, which undoes the insert, the
      // note update and the released inner savepoint together.
      Savepoint quote = s.savepoint();
      s.execute("INSERT INTO items (name) VALUES ('quoted sale')");
      s.execute("UPDATE items SET note = 'touched' WHERE name = 'before'");
      Savepoint inner = s.savepoint();
      s.execute("INSERT INTO items (name) VALUES ('inner line')");
      // Releasing merges the inner work into `quote`, so it is still undone with it.
      inner.release();
      // `quote` goes out of scope unreleased: all of it is undone.
    }
    {
      Savepoint kept = s.savepoint();
      s.execute("INSERT INTO items (name) VALUES ('after')");
      Savepoint undone = s.savepoint();
      s.execute("INSERT INTO items (name) VALUES ('undone')");
      // Undoes only the "undone" insert; `kept` and its "after" row stay.
      undone.rollback();
      EXPECT_FALSE(undone.active());
      kept.release();
    }
    s.commit();
  }
  Session check(engine_, Intent::kRead);
  std::vector<std::string> names;
  for (const auto& row : check.query("SELECT name, note FROM items ORDER BY id")) {
    names.push_back(row.get_text(0));
    // A NULL note on "before" shows the update made inside `quote` was rolled back too.
    EXPECT_TRUE(row.is_null("note")) << row.get_text(0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"before", "after"}));
}

TEST_F(SessionTest, ReleasingAnOuterSavepointEndsTheInnerOnes) {
  Session s(engine_);
  Savepoint outer = s.savepoint();
  Savepoint inner = s.savepoint();
  s.execute("INSERT INTO items (name) VALUES ('x')");
  // Releasing the outer savepoint also ends `inner`, so its later rollback has nothing to undo.
  outer.release();
  EXPECT_FALSE(inner.active());
  inner.rollback();  // nothing left to undo: the insert stays
  s.commit();
  EXPECT_EQ(count_items(), 1);
}

TEST_F(SessionTest, SavepointsEndWithTheirTransaction) {
  Session s(engine_);
  Savepoint sp = s.savepoint();
  s.execute("INSERT INTO items (name) VALUES ('committed')");
  // Commit ends the savepoint, so its destructor is left with nothing to roll back.
  s.commit();
  EXPECT_FALSE(sp.active());
  // Its destructor must not touch the next transaction.
  s.execute("INSERT INTO items (name) VALUES ('second')");
  s.commit();
  EXPECT_EQ(count_items(), 2);
}

TEST_F(SessionTest, ValuesAreStoredInTheirStoredForms) {
  Session s(engine_);
  std::optional<std::string> no_note;
  std::optional<int> qty = 7;
  s.execute("INSERT INTO items (name, qty, active, note, data) VALUES (?, ?, ?, ?, ?)",
            {std::string_view("a"), qty, true, no_note, Blob{std::string("\0\1", 2)}});
  s.execute("INSERT INTO items (name, qty, active, note) VALUES (?, ?, ?, ?)",
            {"b", std::nullopt, false, std::string("texto")});
  auto rows = s.query("SELECT name, qty, active, note, data, typeof(active) AS t FROM items ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_int("qty"), 7);
  EXPECT_TRUE(rows[0].get_bool("active"));
  // A bool is stored as an INTEGER, which is how get_bool and scalar_int read it back.
  EXPECT_EQ(rows[0].get_text("t"), "integer");
  EXPECT_EQ(rows[0].optional_text("note"), std::nullopt);
  EXPECT_EQ(rows[0].get_blob("data").bytes, std::string("\0\1", 2));
  // Reads by index: column 1 is qty, stored as NULL from std::nullopt.
  EXPECT_EQ(rows[1].optional_int(1), std::nullopt);
  EXPECT_EQ(rows[1].optional_bool("active"), std::optional<bool>(false));
  EXPECT_EQ(rows[1].get_text(3), "texto");
  EXPECT_EQ(*s.scalar_int("SELECT active FROM items WHERE name = 'a'"), 1);
}

// query_each reads every row into one Row whose texts are overwritten in
// place: a long text after a short one, NULL or a number after a text, and
// a text after those must all come out as query() gives them.
TEST_F(SessionTest, RowsVisitedOneAtATimeMatchTheListedRows) {
  Session s(engine_);
  const std::string long_note(300, 'x');
  // Five rows that mix NULL, integers, a decimal, an empty text, a 300-character text and
  // non-ASCII text across qty and note.
  const std::vector<Params> items{
      {"a", 7, std::string("corto")},
      {"b", std::nullopt, long_note},
      {"c", core::Decimal::from_string("2.5"), std::nullopt},
      {"d", 1, std::string("")},
      {"e", std::string("texto en qty"), std::string("ñandú \"comillas\"")},
  };
  for (const Params& item : items) s.execute("INSERT INTO items (name, qty, note) VALUES (?, ?, ?)", item);
  const std::string sql = "SELECT name, qty, note FROM items WHERE id > ? ORDER BY id";
  const std::vector<Row> listed = s.query(sql, {0});
  std::vector<std::vector<StoredValue>> visited;
  // The same Row is handed over for every row, so each value is copied out through value(i) before
  // the next row overwrites it.
  s.query_each(sql, {0}, [&](const Row& row) {
    EXPECT_EQ(row.column_names(), listed.front().column_names());
    visited.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i) visited.back().push_back(row.value(i));
  });
  ASSERT_EQ(visited.size(), listed.size());
  for (std::size_t r = 0; r < listed.size(); ++r) {
    for (std::size_t i = 0; i < listed[r].size(); ++i) {
      EXPECT_EQ(visited[r][i], listed[r].value(i)) << "row " << r << ", column " << i;
    }
  }

  // A visitor that fails stops the read; the statement is ready again.
  int seen = 0;
  EXPECT_THROW(s.query_each(sql, {0},
                            [&](const Row&) {
                              // Throws on the second row, so the read stops after two calls.
                              if (++seen == 2) throw std::runtime_error("stop");
                            }),
               std::runtime_error);
  EXPECT_EQ(seen, 2);
  int again = 0;
  // With id > 2 only rows 3, 4 and 5 of the five inserted match, giving 3 calls on the statement
  // the failed read used.
  s.query_each(sql, {2}, [&](const Row&) { ++again; });
  EXPECT_EQ(again, 3);
  s.commit();
  // The failed visit left the transaction intact, so all five rows commit.
  EXPECT_EQ(count_items(), 5);
}

TEST_F(SessionTest, DecimalsReadExactlyAndRoundHalfEvenToTheColumnScale) {
  Session s(engine_);
  s.execute("INSERT INTO items (name, qty) VALUES ('bound', ?)", {core::Decimal::from_string("12.50")});
  // NUMERIC affinity stores 12.50 as the number 12.5; the trailing zero comes back only when
  // reading at scale 2.
  EXPECT_EQ(s.scalar_text("SELECT qty || '' FROM items WHERE name = 'bound'"), "12.5");  // NUMERIC affinity
  struct Case {
    const char* expression;  // what the engine hands back
    int scale;
    const char* expected;
  };
  const Case cases[] = {
      {"2.675", 2, "2.68"},     // REAL: through its shortest text, not the binary value 2.67499...
      {"0.125", 2, "0.12"},     // a tie goes to the even neighbour
      {"0.135", 2, "0.14"},
      {"5", 2, "5.00"},         // INTEGER, widened to the scale
      {"'1e3'", 0, "1000"},     // TEXT
      {"'-0.0050'", 3, "-0.005"},
      {"1234567.891", 3, "1234567.891"},
      {"(SELECT qty FROM items WHERE name = 'bound')", 2, "12.50"},
  };
  for (const auto& c : cases) {
    // Each case is read as the single value of "SELECT <expression>", rounded to its scale.
    auto value = s.scalar_decimal(std::string("SELECT ") + c.expression, c.scale);
    ASSERT_TRUE(value) << c.expression;
    EXPECT_EQ(value->to_string(), c.expected) << c.expression;
  }
  EXPECT_EQ(s.scalar_decimal("SELECT NULL", 2), std::nullopt);
  // Text that is not a number, and a blob, are refused rather than read as zero.
  EXPECT_THROW(s.scalar_decimal("SELECT 'doce'", 2), DatabaseError);
  EXPECT_THROW(s.scalar_decimal("SELECT x'01'", 2), DatabaseError);
}

TEST_F(SessionTest, TimesAndDatesUseTheirStoredTextForms) {
  using namespace std::chrono;
  Session s(engine_);
  // Microseconds are kept: the stored text carries six fractional digits.
  const core::UtcTime at = sys_days{2026y / June / 1} + 14h + 5min + 9s + 123456us;
  const core::Date day = 2026y / June / 1;
  // The date goes into the numeric qty column, but it is still stored and read back as its text
  // form.
  s.execute("INSERT INTO items (name, note, qty) VALUES ('t', ?, ?)", {at, std::optional<core::Date>(day)});
  auto row = *s.query_one("SELECT note, qty AS day, typeof(qty) AS kind FROM items");
  EXPECT_EQ(row.get_text("note"), "2026-06-01 14:05:09.123456");
  EXPECT_EQ(row.get_text("day"), "2026-06-01");
  EXPECT_EQ(row.get_datetime("note"), at);
  EXPECT_EQ(row.get_date("day"), day);

  // A time without a fraction is accepted, while a word and the integer 20260601 are refused as
  // times or dates.
  auto other = *s.query_one("SELECT '2026-06-01 14:05:09' AS whole, NULL AS none, 'ayer' AS bad, 20260601 AS n");
  EXPECT_EQ(other.get_datetime("whole"), sys_days{2026y / June / 1} + 14h + 5min + 9s);
  EXPECT_EQ(other.optional_datetime("none"), std::nullopt);
  EXPECT_EQ(other.optional_date("none"), std::nullopt);
  EXPECT_THROW(other.get_datetime("bad"), DatabaseError);
  EXPECT_THROW(other.get_date("bad"), DatabaseError);
  EXPECT_THROW(other.get_date("n"), DatabaseError);
}

TEST_F(SessionTest, ReadersRefuseWhatTheColumnDoesNotHold) {
  Session s(engine_, Intent::kRead);
  auto row = *s.query_one("SELECT NULL AS n, 'abc' AS t, '12' AS digits, 2.0 AS whole, 2.5 AS half, x'00' AS b");
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  std::vector<Case> refused{
      {"NULL as int", [&] { row.get_int("n"); }},
      {"NULL as text", [&] { row.get_text("n"); }},
      {"text as int", [&] { row.get_int("t"); }},
      {"fraction as int", [&] { row.get_int("half"); }},
      {"blob as int", [&] { row.get_int("b"); }},
      {"unknown column", [&] { row.get_int("missing"); }},
      {"index out of range", [&] { row.get_int(6); }},
  };
  for (const auto& c : refused) EXPECT_THROW(c.read(), DatabaseError) << c.what;
  // Text made only of digits and the real 2.0 both read as integers, while 2.5 is refused as an
  // int but reads as text "2.5".
  EXPECT_EQ(row.get_int("digits"), 12);
  EXPECT_EQ(row.get_int("whole"), 2);
  EXPECT_EQ(row.get_text("half"), "2.5");
  EXPECT_TRUE(row.is_null(0));
}

TEST_F(SessionTest, StatementsAreCheckedBeforeTheyRun) {
  Session s(engine_);
  // Two statements in one call are refused before either runs.
  EXPECT_THROW(s.execute("INSERT INTO items (name) VALUES ('a'); DELETE FROM items"), DatabaseError);
  // The number of parameters must match the placeholders: zero and two for one placeholder both
  // throw.
  EXPECT_THROW(s.execute("INSERT INTO items (name) VALUES (?)", {}), DatabaseError);
  EXPECT_THROW(s.execute("INSERT INTO items (name) VALUES (?)", {"a", "b"}), DatabaseError);
  // A trailing comment is not a second statement; a quote in a value stays a value.
  s.execute("INSERT INTO items (name) VALUES (?) -- one line", {"o'clock'); DROP TABLE items; --"});
  s.commit();
  Session check(engine_, Intent::kRead);
  EXPECT_EQ(check.scalar_text("SELECT name FROM items"), "o'clock'); DROP TABLE items; --");
}

TEST_F(SessionTest, ConstraintFailuresKeepTheTransactionUsable) {
  Session s(engine_);
  s.execute("INSERT INTO items (name) VALUES ('unique')");
  try {
    s.execute("INSERT INTO items (name) VALUES ('unique')");
    FAIL() << "duplicate accepted";
  } catch (const DatabaseError& e) {
    // A duplicate UNIQUE name is reported as a constraint error.
    EXPECT_EQ(e.kind(), DatabaseErrorKind::kConstraint);
  }
  // After the failed statement the same transaction keeps going, and the commit keeps the first
  // and this row, 2 in all.
  s.execute("INSERT INTO items (name, store_id) VALUES ('other', 1)");
  s.commit();
  EXPECT_EQ(count_items(), 2);
}

TEST_F(SessionTest, InsertReturningIdAndStoreLock) {
  Session s(engine_);
  s.lock_store(1);
  const std::int64_t first = s.insert_returning_id("INSERT INTO items (name) VALUES ('first')");
  // Ids from one transaction are consecutive: the second is the first plus one.
  EXPECT_EQ(s.insert_returning_id("INSERT INTO items (name) VALUES (?)", {"second"}), first + 1);
  s.commit();
}

TEST_F(SessionTest, ConnectionsArePooledAndReused) {
  engine_->dispose();
  EngineConfig config;
  config.database_url = dbtest::sqlite_address(dir_ / "store.db");
  config.key_material = "key-material-of-the-test";
  // At most two connections are kept idle; any further returned connection is closed.
  config.max_idle_connections = 2;
  reset_encrypted_sqlite_state();
  engine_ = make_engine(config);
  {
    // Three sessions at once; all their connections are in use, so none are idle.
    Session a(engine_), b(engine_, Intent::kRead), c(engine_, Intent::kRead);
    b.query("SELECT 1");
    c.query("SELECT 1");
    EXPECT_EQ(engine_->idle_connections(), 0u);
  }
  // The three connections come back, but only two are kept.
  EXPECT_EQ(engine_->idle_connections(), 2u);  // the third was closed
  {
    Session s(engine_);
    s.query("SELECT 1");
    // The new session takes one of the two idle connections, leaving one.
    EXPECT_EQ(engine_->idle_connections(), 1u);
  }
  engine_->dispose();
  EXPECT_EQ(engine_->idle_connections(), 0u);
  // After dispose the pool hands out no more connections.
  EXPECT_THROW(engine_->acquire(), DatabaseError);
}

TEST_F(SessionTest, IdleConnectionsGiveTheirPageCacheBackWhenAsked) {
  {
    Session s(engine_);
    // 3000 rows of 400-byte notes is about 1.2 MB, above the 1,000,000-byte threshold checked
    // below.
    for (int i = 0; i < 3000; ++i) {
      s.execute("INSERT INTO items (name, note) VALUES (?, ?)", {"item " + std::to_string(i), std::string(400, 'x')});
    }
    s.commit();
    EXPECT_EQ(s.scalar_int("SELECT count(*) FROM items WHERE note <> ''"), 3000);
  }
  auto cache_bytes = [&] {
    // The pool hands out its last idle connection: the one used above.
    PooledConnection connection = engine_->acquire();
    int used = 0;
    int highest = 0;
    // SQLITE_DBSTATUS_CACHE_USED gives the bytes of page cache this connection holds; the reset
    // flag 0 leaves the high-water mark as it is.
    sqlite3_db_status(dynamic_cast<SqliteConnection&>(*connection).handle(), SQLITE_DBSTATUS_CACHE_USED, &used,
                      &highest, 0);
    return used;
  };
  // Exactly one connection is idle, so cache_bytes() measures the one that did the inserts.
  ASSERT_EQ(engine_->idle_connections(), 1u);
  const int before = cache_bytes();
  EXPECT_GT(before, 1'000'000);  // 3000 rows of 400 bytes stay cached
  engine_->release_idle_memory();
  // Releasing idle memory must shrink that cache to under a tenth of its size.
  EXPECT_LT(cache_bytes(), before / 10);
}

TEST_F(SessionTest, ReadSessionThatWritesAfterAnotherWriterGetsAClearBusyError) {
  Session writer(engine_);
  writer.execute("INSERT INTO items (name) VALUES ('held')");  // holds the write lock

  Session reader(engine_, Intent::kRead);
  // The reader does not see the writer's uncommitted row.
  EXPECT_EQ(reader.scalar_int("SELECT count(*) FROM items"), 0);
  try {
    // The writer holds the write lock, so the reader's first write fails as busy with the fixed
    // message for read sessions.
    reader.execute("INSERT INTO items (name) VALUES ('late')");
    FAIL() << "the write went through while another connection held the lock";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseErrorKind::kBusy);
    EXPECT_STREQ(e.what(), kBusyInReadSession.data());
  }
  // The reader's transaction is ended first; the writer's commit then leaves exactly its one row.
  reader.rollback();
  writer.commit();
  EXPECT_EQ(count_items(), 1);
}

}  // namespace
}  // namespace tikro::db
