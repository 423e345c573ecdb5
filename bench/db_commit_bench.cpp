// Measures the store's write path: commits per second of a one-row
// transaction (journal_mode DELETE, synchronous FULL) with SQLCipher and
// without, and the time to migrate a plaintext database of a given size into
// SQLCipher. Built only with -DTIKRO_BUILD_BENCH=ON; run by db_commit_bench.sh.
//
// Usage: tikro_db_commit_bench FOLDER [COMMITS] [MIGRATION_MB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/database/sqlite_connection.hpp"

namespace fs = std::filesystem;
using namespace tikro::db;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the time since start in seconds as a double. It uses the monotonic steady clock, so
// clock adjustments during a run do not skew the rates.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double commits_per_second(const fs::path& path, bool encrypted, int commits) {
  // Encryption is chosen through TIKRO_SQLITE_ENCRYPTION: unset for SQLCipher, "off" for plain. It
  // is changed before reset_encrypted_sqlite_state is called, because main calls this twice with
  // opposite settings.
  if (encrypted) {
    ::unsetenv("TIKRO_SQLITE_ENCRYPTION");
  } else {
    ::setenv("TIKRO_SQLITE_ENCRYPTION", "off", 1);
  }
  reset_encrypted_sqlite_state();
  EngineConfig config;
  config.database_url = "sqlite:///" + path.string();
  config.key_material = "bench-key-material";
  auto engine = make_engine(config);
  {
    // Outside a transaction, on the one connection the session reuses below.
    auto connection = engine->acquire();
    connection->query("PRAGMA journal_mode = DELETE", {});
    connection->execute("PRAGMA synchronous = FULL", {});
  }
  Session session(engine);
  if (session.scalar_text("PRAGMA journal_mode") != "delete" || session.scalar_int("PRAGMA synchronous") != 2) {
    std::fprintf(stderr, "journal mode or synchronous not as asked\n");
    std::exit(1);
  }
  session.execute("CREATE TABLE IF NOT EXISTS ticks (id INTEGER PRIMARY KEY, at TEXT NOT NULL, amount TEXT NOT NULL)");
  session.commit();
  auto start = Clock::now();
  // Each pass is one insert plus one commit. With 300 commits taking 1.5 s, the result is 300 /
  // 1.5 = 200 commits/s.
  for (int i = 0; i < commits; ++i) {
    session.execute("INSERT INTO ticks (at, amount) VALUES (?, ?)", {"2026-06-01 14:05:09.123456", "12.50"});
    session.commit();
  }
  double elapsed = seconds_since(start);
  session.close();
  engine->dispose();
  return commits / elapsed;
}

double migration_seconds(const fs::path& path, int megabytes) {
  {
    SqliteHandle db = open_sqlite(path.string(), true);
    exec_sqlite(db.get(), "PRAGMA journal_mode = DELETE; CREATE TABLE filler (id INTEGER PRIMARY KEY, note TEXT, data BLOB);");
    // The recursive CTE counts 1 to megabytes*1024 inside one transaction, adding a row of about 1
    // KB each time. For 100 MB that is 102400 rows; the real file size is printed below.
    std::string fill = "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(megabytes * 1024) +
                       ") INSERT INTO filler (note, data) SELECT 'row ' || i, randomblob(900) FROM n; COMMIT;";
    exec_sqlite(db.get(), fill.c_str());
  }
  double size_mb = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  std::printf("plaintext database: %.1f MB\n", size_mb);
  ::unsetenv("TIKRO_SQLITE_ENCRYPTION");
  reset_encrypted_sqlite_state();
  auto start = Clock::now();
  // Only this call is timed. encrypted_probe then checks the result with the same key material.
  prepare_sqlite_database_url("sqlite:///" + path.string(), "bench-key-material", {});
  double elapsed = seconds_since(start);
  if (!encrypted_probe(path, "bench-key-material")) {
    std::fprintf(stderr, "migration did not produce an encrypted file\n");
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [COMMITS] [MIGRATION_MB]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  // atoi yields 0 for text that is not a number. A megabytes value of 0 or less skips the
  // migration.
  const int commits = argc > 2 ? std::atoi(argv[2]) : 300;
  const int megabytes = argc > 3 ? std::atoi(argv[3]) : 100;
  fs::create_directories(folder);
  // Clears files left by an earlier run so each database starts empty. fs::remove returns false
  // for a missing file rather than throwing.
  for (const char* name : {"sqlcipher.db", "plain.db", "migrate.db"}) fs::remove(folder / name);

  std::printf("one-row commits, journal_mode DELETE, synchronous FULL, %d commits each\n", commits);
  std::printf("SQLCipher: %.0f commits/s\n", commits_per_second(folder / "sqlcipher.db", true, commits));
  std::printf("plain:     %.0f commits/s\n", commits_per_second(folder / "plain.db", false, commits));
  if (megabytes > 0) {
    std::printf("migration of a plaintext database into SQLCipher: %.2f s\n",
                migration_seconds(folder / "migrate.db", megabytes));
  }
  for (const char* name : {"sqlcipher.db", "plain.db", "migrate.db"}) fs::remove(folder / name);
  return 0;
}
