// Several processes share the one database file: the launcher, the API
// server and the screen gateway. Their writes must take turns without
// "database is locked" errors, also for transactions that read first and
// write later.
#include <gtest/gtest.h>
#include <unistd.h>

#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "tests/database/scratch.hpp"
#include "tests/support/forked_processes.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::db {
namespace {

constexpr int kTransactionsPerProcess = 500;

EngineConfig config_for(const std::filesystem::path& path) {
  EngineConfig c;
  c.database_url = dbtest::sqlite_address(path);
  c.key_material = "shared-key-material";
  return c;
}

// One process's work: each transaction reads the shared counter and its own
// last sequence number, then writes both. Every few steps a read-only session
// looks at the totals meanwhile.
std::string run_worker(const std::filesystem::path& path) {
  try {
    const std::int64_t worker = ::getpid();
    reset_encrypted_sqlite_state();
    auto engine = make_engine(config_for(path));
    for (int i = 0; i < kTransactionsPerProcess; ++i) {
      {
        Session s(engine, Intent::kWrite);
        auto counter = *s.scalar_int("SELECT value FROM counter WHERE id = 1");
        auto last = s.scalar_int("SELECT max(seq) FROM entries WHERE worker = ?", {worker}).value_or(0);
        s.execute("INSERT INTO entries (worker, seq) VALUES (?, ?)", {worker, last + 1});
        s.execute("UPDATE counter SET value = ? WHERE id = 1", {counter + 1});
        s.commit();
      }
      if (i % 5 == 0) {
        Session r(engine, Intent::kRead);
        r.scalar_int("SELECT count(*) FROM entries");
        r.commit();
      }
    }
    engine->dispose();
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(Concurrency, TwoProcessesCommittingReadThenWriteTransactionsLoseNothing) {
  TIKRO_SQLITE_ONLY("processes sharing one SQLite file");
  dbtest::ScopedEnv encryption("TIKRO_SQLITE_ENCRYPTION", std::nullopt);
  // On a memory file system when there is one: the test is about locks, and
  // a thousand synced commits on a disk would only make it slow.
  const bool shm = std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0;
  dbtest::Scratch dir("tikro-test", shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path());
  const auto path = dir / "shared.db";
  {
    auto engine = make_engine(config_for(path));
    Session s(engine);
    s.execute_script(R"sql(
      CREATE TABLE counter (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);
      CREATE TABLE entries (id INTEGER PRIMARY KEY, worker INTEGER NOT NULL, seq INTEGER NOT NULL,
                            UNIQUE (worker, seq));
      INSERT INTO counter VALUES (1, 0);
    )sql");
    s.commit();
    engine->dispose();
  }

  auto results = testing::run_in_forked_processes(2, [&] { return run_worker(path); });
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok"}));

  reset_encrypted_sqlite_state();
  auto engine = make_engine(config_for(path));
  Session s(engine, Intent::kRead);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM entries"), 2 * kTransactionsPerProcess);
  EXPECT_EQ(s.scalar_int("SELECT value FROM counter"), 2 * kTransactionsPerProcess);  // no lost update
  auto workers = s.query("SELECT worker, count(*), min(seq), max(seq) FROM entries GROUP BY worker");
  ASSERT_EQ(workers.size(), 2u);
  for (const auto& row : workers) {
    EXPECT_EQ(row.get_int(1), kTransactionsPerProcess);
    EXPECT_EQ(row.get_int(2), 1);
    EXPECT_EQ(row.get_int(3), kTransactionsPerProcess);
  }
}

}  // namespace
}  // namespace tikro::db
