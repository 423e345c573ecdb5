// Several processes share the one database file: the launcher, the API
// server and the screen gateway. Their writes must take turns without
// "database is locked" errors, also for transactions that read first and
// write later.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "tests/database/scratch.hpp"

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
int run_worker(const std::filesystem::path& path, int worker) {
  try {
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
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "worker " << worker << ": " << e.what() << "\n";
    return 1;
  }
}

TEST(Concurrency, TwoProcessesCommittingReadThenWriteTransactionsLoseNothing) {
  dbtest::ScopedEnv encryption("TIKRO_SQLITE_ENCRYPTION", std::nullopt);
  // On a memory file system when there is one: the test is about locks, and
  // a thousand synced commits on a disk would only make it slow.
  const bool shm = std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0;
  dbtest::Scratch dir(shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path());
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

  std::vector<pid_t> children;
  for (int worker = 1; worker <= 2; ++worker) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(run_worker(path, worker));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a worker failed (see its message above)";
  }

  reset_encrypted_sqlite_state();
  auto engine = make_engine(config_for(path));
  Session s(engine, Intent::kRead);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM entries"), 2 * kTransactionsPerProcess);
  EXPECT_EQ(s.scalar_int("SELECT value FROM counter"), 2 * kTransactionsPerProcess);  // no lost update
  for (int worker = 1; worker <= 2; ++worker) {
    auto row = *s.query_one("SELECT count(*), min(seq), max(seq) FROM entries WHERE worker = ?", {worker});
    EXPECT_EQ(row.get_int(0), kTransactionsPerProcess);
    EXPECT_EQ(row.get_int(1), 1);
    EXPECT_EQ(row.get_int(2), kTransactionsPerProcess);
  }
}

}  // namespace
}  // namespace tikro::db
