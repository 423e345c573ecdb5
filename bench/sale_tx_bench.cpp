// Measures a sale-like write transaction on both engines, side by side:
// the store lock, three inserts (the sale with RETURNING id, one line, one
// payment) and one conditional stock update, then one commit. Reports
// transactions per second with 1 and with 8 concurrent writers, each with its
// own session, for a fixed number of seconds. SQLite runs as the product does
// (SQLCipher, journal_mode DELETE, synchronous FULL); PostgreSQL at the DSN
// given (a throw-away cluster with durable commits, see sale_tx_bench.sh).
// Built only with -DTIKRO_BUILD_BENCH=ON.
//
// Usage: tikro_sale_tx_bench FOLDER [POSTGRES_DSN] [SECONDS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/database/database_error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/database/table.hpp"

namespace fs = std::filesystem;
using namespace tikro::db;
using Clock = std::chrono::steady_clock;

namespace {

// Number of inventory rows seeded for store 1, and the range of product ids (1 to kProducts) that
// the writers cycle through in sell.
constexpr int kProducts = 100;

// The unique constraint on (store_id, product_id) leaves one inventory row per product, so the
// conditional UPDATE in sell matches at most that one row.
std::vector<schema::Table> bench_tables() {
  using namespace schema;
  return {
      Table{"stores", {id_column(), varchar("name", 80).not_null()}, {}, {}, false},
      Table{"bench_inventory",
            {id_column(), integer("store_id").not_null(), integer("product_id").not_null(),
             quantity("quantity").not_null()},
            {unique_constraint({"store_id", "product_id"})},
            {},
            false},
      Table{"bench_sales",
            {id_column(), integer("store_id").not_null(), money("total").not_null(), datetime("created_at").not_null()},
            {},
            {},
            false},
      Table{"bench_sale_details",
            {id_column(), integer("sale_id").not_null().references("bench_sales"), integer("product_id").not_null(),
             quantity("quantity").not_null(), money("price").not_null()},
            {},
            {},
            false},
      Table{"bench_payments",
            {id_column(), integer("sale_id").not_null().references("bench_sales"), varchar("method", 20).not_null(),
             money("amount").not_null()},
            {},
            {},
            false},
  };
}

void prepare(const std::shared_ptr<Engine>& engine) {
  if (engine->dialect() == Dialect::kSqlite) {
    auto connection = engine->acquire();
    connection->query("PRAGMA journal_mode = DELETE", {});
    connection->execute("PRAGMA synchronous = FULL", {});
  }
  Session s(engine);
  for (const auto& table : bench_tables()) s.execute(schema::create_table_sql(table, true, engine->dialect()));
  // Rows are deleted children first, because bench_payments and bench_sale_details reference
  // bench_sales.
  s.execute("DELETE FROM bench_payments");
  s.execute("DELETE FROM bench_sale_details");
  s.execute("DELETE FROM bench_sales");
  s.execute("DELETE FROM bench_inventory");
  s.execute("DELETE FROM stores");
  s.execute("INSERT INTO stores (id, name) VALUES (1, 'Bench')");
  for (int p = 1; p <= kProducts; ++p) {
    // Each product starts with 1000000 units, and each sale takes one, so the stock check in sell
    // succeeds on every sale of a normal-length run.
    s.execute("INSERT INTO bench_inventory (store_id, product_id, quantity) VALUES (1, ?, '1000000')", {p});
  }
  s.commit();
}

// One sale; false when the stock did not allow it.
bool sell(Session& s, int product) {
  // The steps run in a fixed order: the store lock first, then the sale insert, whose returned id
  // links the detail and the payment, and then the stock update as the last statement before
  // commit.
  const auto one = tikro::core::Decimal::from_string("1.000");
  const auto price = tikro::core::Decimal::from_string("2500.00");
  s.lock_store(1);
  const std::int64_t sale = s.insert_returning_id(
      "INSERT INTO bench_sales (store_id, total, created_at) VALUES (1, ?, ?)", {price, tikro::core::utc_now()});
  s.execute("INSERT INTO bench_sale_details (sale_id, product_id, quantity, price) VALUES (?, ?, ?, ?)",
            {sale, product, one, price});
  s.execute("INSERT INTO bench_payments (sale_id, method, amount) VALUES (?, 'cash', ?)", {sale, price});
  // The stock check lives in the WHERE clause: the row changes only if it exists and holds at
  // least one unit. changed is 0 otherwise.
  const auto changed = s.execute(
      "UPDATE bench_inventory SET quantity = quantity - ? WHERE store_id = 1 AND product_id = ? AND quantity >= ?",
      {one, product, one});
  if (changed != 1) {
    // The rollback undoes the three inserts, so no sale is kept without its stock movement.
    s.rollback();
    return false;
  }
  s.commit();
  return true;
}

// Every writer thread gets a Session of its own and runs sales until the shared deadline. Only
// committed sales count. A sale refused for lack of stock is counted neither as done nor as
// failed. The rate is done divided by the wall time up to the last join.
double transactions_per_second(const std::shared_ptr<Engine>& engine, int writers, double seconds) {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  // A duration_cast is needed because a double-based duration does not convert implicitly to the
  // clock's integer duration.
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // All captures are by reference except w, which is copied because the loop changes it. The
    // threads are joined before the function returns.
    threads.emplace_back([&, w] {
      Session s(engine);
      for (int i = 0; Clock::now() < until; ++i) {
        try {
          // Writers start 13 products apart. For example, writer 0 begins at product 1 and writer
          // 1 at product 14, and each then steps through all 100 products in turn.
          if (sell(s, 1 + (w * 13 + i) % kProducts)) ++done;
        } catch (const DatabaseError&) {
          ++failed;
          // The rollback leaves the session ready for the next sale after a failed statement.
          s.rollback();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0) std::printf("    (%ld transactions failed)\n", failed.load());
  return static_cast<double>(done.load()) / elapsed;
}

void run(const char* label, const std::string& address, double seconds) {
  EngineConfig config;
  config.database_url = address;
  config.key_material = "bench-key-material";
  config.max_idle_connections = 16;
  auto engine = make_engine(config);
  prepare(engine);
  // Both runs use the same engine and tables, so the 8-writer run starts on the rows the 1-writer
  // run left behind.
  for (int writers : {1, 8}) {
    const double tps = transactions_per_second(engine, writers, seconds);
    std::printf("%-28s %d writer%s  %9.1f transactions/s\n", label, writers, writers == 1 ? " " : "s", tps);
    std::fflush(stdout);
  }
  engine->dispose();
  // The engine is disposed and reset, so the PostgreSQL run in main builds a new one.
  reset_engine();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [POSTGRES_DSN] [SECONDS]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const std::string dsn = argc > 2 ? argv[2] : "";
  const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
  try {
    ::unsetenv("TIKRO_SQLITE_ENCRYPTION");
    run("SQLite (SQLCipher)", "sqlite:///" + (folder / "sales.db").string(), seconds);
    // PostgreSQL is measured only when a DSN is given on the command line.
    if (!dsn.empty()) run("PostgreSQL 15", dsn, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
