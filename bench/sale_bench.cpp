// The two halves of bench/sale_bench.sh, a three-line cash sale (two plain
// products and one kept in dated lots):
//
//   prepare FOLDER   brings up the store that `TIKRO-Brio --serve-api` will
//                    open with the same environment (data root, secrets):
//                    an administrator, the three products with their stock
//                    and lot; writes FOLDER/sale.lua, the wrk script that
//                    posts the sale with the administrator's token, and
//                    FOLDER/store_folder, the folder of the store's file
//                    (where the floor's store goes: file creation, as of
//                    each transaction's journal, costs what the folder's
//                    history makes it cost).
//   floor FOLDER CONNECTIONS SECONDS
//                    the floor under the HTTP sale: the same rows (the sale,
//                    its three lines, three compare-and-set stock updates,
//                    one lot update, three movements, the outbox row, the
//                    store lock and the daily sums; --without-sums leaves
//                    those two out) written straight through db::Session
//                    on a fresh SQLCipher store in FOLDER, one transaction
//                    per sale, with the store's
//                    durability settings; CONNECTIONS writers at once, each
//                    with its own session. Runs one slice of SECONDS per line
//                    read from standard input (so the script can alternate
//                    it with the HTTP runs) and answers each with
//                    "SALES SECONDS P50_MS P99_MS".
//   fill LINES       adds LINES sale lines to the prepared store (sales of
//                    four lines of its products, in transactions of 10,000
//                    sales, dated over the last year), a store of some
//                    history for the backup benchmark. Prints the store's
//                    code.
// Built only with -DTIKRO_BUILD_BENCH=ON.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/security/tokens.hpp"
#include "backend/services/sales_summary.hpp"
#include "backend/startup/startup.hpp"
#include "bench/bench_store.hpp"

namespace fs = std::filesystem;
using namespace tikro;
using bench::Clock;
using bench::ms_since;

namespace {

constexpr const char* kStock = "100000000";

struct Catalogue {
  std::int64_t store = 0;
  std::int64_t admin = 0;
  std::int64_t products[3] = {0, 0, 0};  // the second keeps its stock in a lot
  std::int64_t stock_rows[3] = {0, 0, 0};
  std::int64_t lot = 0;
};

// The store's administrator, three products with plenty of stock, and one lot.
Catalogue fill_catalogue(db::Session& s) {
  Catalogue c;
  c.store = bench::first_store(s);
  c.admin = bench::insert_admin(s, c.store);
  const core::UtcTime now = core::utc_now();
  const core::Decimal stock = core::Decimal::from_string(kStock);
  for (int i = 0; i < 3; ++i) {
    const bool lots = i == 1;
    c.products[i] = *s.scalar_int(R"sql(
      INSERT INTO products (sku, barcode, name, unit, is_bulk, controls_expiration, is_active, discount_value,
                            created_at, updated_at)
      VALUES (?, ?, ?, 'UND', FALSE, ?, TRUE, 0, ?, ?) RETURNING id)sql",
                                  {"BENCH-" + std::to_string(i), "77000" + std::to_string(i),
                                   "Producto de prueba " + std::to_string(i), lots, now, now});
    c.stock_rows[i] = *s.scalar_int(R"sql(
      INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at)
      VALUES (?, ?, ?, 0, ?, ?) RETURNING id)sql",
                                    {c.products[i], c.store, stock, now, now});
    if (lots) {
      c.lot = *s.scalar_int(R"sql(
        INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity,
                                           created_at, updated_at)
        VALUES (?, ?, ?, 'L1', ?, ?, ?) RETURNING id)sql",
                            {c.products[i], c.store, *core::parse_date("2099-12-31"), stock, now, now});
    }
  }
  return c;
}

// Quantities and prices of the three lines, the same in both halves.
constexpr int kQuantities[3] = {1, 2, 1};
constexpr int kPrices[3] = {2500, 3200, 1800};

int prepare(const fs::path& folder) {
  startup::create_db_and_tables();
  Catalogue c;
  {
    db::Session s(db::shared_engine());
    c = fill_catalogue(s);
    s.commit();
  }
  db::dispose_engine();
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) {
    items.push_back({{"product_id", c.products[i]},
                     {"quantity", kQuantities[i]},
                     {"unit_price", std::to_string(kPrices[i])}});
  }
  const nlohmann::json sale{{"store_id", c.store},        {"user_id", c.admin}, {"payment_method", "cash"},
                            {"cash_tendered", "20000"},   {"items", items}};
  const std::string token = security::create_access_token(std::to_string(c.admin), {"store_admin"});
  std::ofstream(folder / "store_folder") << core::settings().database_file().parent_path().string() << "\n";
  std::ofstream lua(folder / "sale.lua");
  lua << "wrk.method = \"POST\"\n"
      << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
      << "wrk.headers[\"Authorization\"] = \"Bearer " << token << "\"\n"
      << "wrk.body = [==[" << sale.dump() << "]==]\n";
  return lua ? 0 : 1;
}

// Off with --without-sums, to weigh what the daily sums add to a sale.
bool g_with_sums = true;

// One sale's rows, as the sale endpoint writes them for the basket above:
// under the store lock, with the sale added to the store's daily sums.
void write_sale(db::Session& s, const Catalogue& c) {
  static const core::Decimal subtotal(1070000, 2);
  static const core::Decimal tax(203300, 2);
  static const core::Decimal total(1273300, 2);
  static const core::Decimal tendered(2000000, 2);
  static const core::Decimal change(726700, 2);
  static const core::Decimal zero(0, 2);
  static const core::Date lot_date = *core::parse_date("2099-12-31");
  const core::UtcTime now = core::utc_now();
  static std::atomic<std::int64_t> next_sale{0};
  char uuid_text[40];
  std::snprintf(uuid_text, sizeof uuid_text, "00000000-0000-4000-8000-%012lld",
                static_cast<long long>(++next_sale));
  const std::string uuid = uuid_text;
  if (g_with_sums) s.lock_store(c.store);
  services::SummarySale summary{.store_id = c.store,
                                .at = now,
                                .payment_method = "cash",
                                .customer_id = std::nullopt,
                                .total = total,
                                .cash_received = total,
                                .lines = {}};
  const std::int64_t sale = *s.scalar_int(R"sql(
      INSERT INTO sales (local_uuid, store_id, user_id, customer_id, cash_register_id, subtotal, discount_total,
                         discount_reason, tax_total, total, credit_due_date, credit_balance, payment_method,
                         cash_received, transfer_received, cash_tendered, cash_change, cash_breakdown,
                         electronic_invoice_status, sync_status, created_at, updated_at)
      VALUES (?, ?, ?, NULL, NULL, ?, ?, NULL, ?, ?, NULL, ?, 'cash', ?, ?, ?, ?, NULL, 'not_required', 'pending',
              ?, ?)
      RETURNING id)sql",
                                          {uuid, c.store, c.admin, subtotal, zero, tax, total, zero, total, zero,
                                           tendered, change, now, now});
  for (int i = 0; i < 3; ++i) {
    const core::Decimal taken = core::Decimal::from_int(-kQuantities[i]).round_to_scale(3, core::Rounding::HalfUp);
    const bool lots = i == 1;
    if (!s.query_one("UPDATE inventory SET quantity = ROUND(quantity + ?, 3), updated_at = ?"
                     " WHERE id = ? AND ROUND(quantity + ?, 3) >= 0 RETURNING quantity",
                     {taken, now, c.stock_rows[i], taken})) {
      throw std::runtime_error("out of stock");
    }
    if (lots && !s.query_one("UPDATE inventory_expirations SET quantity = ROUND(quantity + ?, 3), updated_at = ?"
                             " WHERE id = ? AND ROUND(quantity + ?, 3) >= 0 RETURNING quantity",
                             {taken, now, c.lot, taken})) {
      throw std::runtime_error("out of lot stock");
    }
    s.scalar_int(R"sql(
      INSERT INTO inventory_movements (product_id, store_id, sale_id, movement_type, quantity, expiration_date,
                                       batch_number, reason, sync_status, created_at, updated_at)
      VALUES (?, ?, ?, 'sale', ?, ?, ?, 'Sale consumption', 'pending', ?, ?)
      RETURNING id)sql",
                 {c.products[i], c.store, sale, taken, lots ? std::optional(lot_date) : std::nullopt,
                  lots ? std::optional<std::string>("L1") : std::nullopt, now, now});
    const core::Decimal price = core::Decimal::from_int(kPrices[i]).round_to_scale(2, core::Rounding::HalfUp);
    const core::Decimal quantity = core::Decimal::from_int(kQuantities[i]);
    s.execute(R"sql(
      INSERT INTO sale_details (sale_id, product_id, item_name, quantity, sold_quantity, sale_unit, unit_price,
                                discount_total, total, created_at, updated_at)
      VALUES (?, ?, NULL, ?, ?, 'UND', ?, ?, ?, ?, ?))sql",
              {sale, c.products[i], quantity.round_to_scale(3, core::Rounding::HalfUp), quantity, price, zero,
               (quantity * price).round_to_scale(2, core::Rounding::HalfUp), now, now});
    summary.lines.push_back({c.products[i], quantity, (quantity * price).round_to_scale(2, core::Rounding::HalfUp)});
  }
  if (g_with_sums) services::add_sale_to_summary(s, summary);
  const nlohmann::json payload{
      {"sale_id", sale}, {"local_uuid", uuid}, {"store_id", c.store}, {"total", total.to_string()}};
  s.execute(R"sql(
    INSERT INTO sync_queue (entity_type, entity_id, operation, payload, status, attempts, created_at, updated_at)
    VALUES ('sale', ?, 'create', ?, 'pending', 0, ?, ?))sql",
            {uuid, payload.dump(), now, now});
  s.commit();
}

// The process's CPU time (user + system, all threads) in microseconds.
double process_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// Waits for a line on standard input; for each, runs one slice of the given
// length and prints "SALES SECONDS P50_MS P99_MS CPU_US_PER_SALE". Ends at
// end of input.
int measure_floor(const fs::path& folder, int connections, double seconds) {
  auto engine = bench::fresh_store(folder / "floor.db");
  Catalogue c;
  {
    db::Session s(engine);
    c = fill_catalogue(s);
    s.commit();
  }
  {
    db::Session s(engine, db::Intent::kRead);
    std::fprintf(stderr, "floor store: journal_mode %s, synchronous %s\n",
                 s.scalar_text("PRAGMA journal_mode")->c_str(),
                 std::to_string(*s.scalar_int("PRAGMA synchronous")).c_str());
  }
  // One session per writer for the whole run, as the server's pool keeps its connections.
  std::vector<std::unique_ptr<db::Session>> sessions;
  for (int w = 0; w < connections; ++w) sessions.push_back(std::make_unique<db::Session>(engine));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::mutex mutex;
    std::vector<double> times;
    const double cpu_before = process_cpu_us();
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> writers;
    for (int w = 0; w < connections; ++w) {
      writers.emplace_back([&, w] {
        std::vector<double> mine;
        while (Clock::now() < until) {
          const auto begun = Clock::now();
          write_sale(*sessions[static_cast<std::size_t>(w)], c);
          mine.push_back(ms_since(begun));
        }
        std::lock_guard lock(mutex);
        times.insert(times.end(), mine.begin(), mine.end());
      });
    }
    for (auto& writer : writers) writer.join();
    const double elapsed = ms_since(start) / 1000.0;
    std::sort(times.begin(), times.end());
    const double cpu_per_sale = times.empty() ? 0 : (process_cpu_us() - cpu_before) / static_cast<double>(times.size());
    std::printf("%zu %.3f %.3f %.3f %.1f\n", times.size(), elapsed, percentile(times, 0.50), percentile(times, 0.99),
                cpu_per_sale);
    std::fflush(stdout);
  }
  sessions.clear();
  engine->dispose();
  return 0;
}

// Sales of four lines, written in large transactions: history, not speed.
int fill(std::int64_t lines) {
  auto engine = db::shared_engine();
  db::Session s(engine);
  const std::int64_t store = bench::first_store(s);
  const std::string code = *s.scalar_text("SELECT code FROM stores WHERE id = ?", {store});
  const std::int64_t user = *s.scalar_int("SELECT min(id) FROM users");
  std::vector<std::int64_t> products;
  for (const auto& row : s.query("SELECT id FROM products ORDER BY id")) products.push_back(row.get_int("id"));
  s.commit();
  if (products.empty()) throw std::runtime_error("no products: prepare the store first");
  const core::UtcTime start = core::utc_now() - std::chrono::hours(24 * 365);
  const std::int64_t sales = (lines + 3) / 4;
  const core::Decimal price(250000, 2);
  const core::Decimal line_total(250000, 2);
  const core::Decimal total(1000000, 2);
  const core::Decimal zero(0, 2);
  const core::Decimal one = core::Decimal::from_int(1);
  for (std::int64_t i = 0; i < sales; ++i) {
    const core::UtcTime when = start + std::chrono::seconds(i * (365 * 24 * 3600 / std::max<std::int64_t>(sales, 1)));
    char uuid[48];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-9000-%012lld", static_cast<long long>(i));
    const std::int64_t sale = *s.scalar_int(R"sql(
      INSERT INTO sales (local_uuid, store_id, user_id, subtotal, discount_total, tax_total, total, credit_balance,
                         payment_method, cash_received, transfer_received, electronic_invoice_status, sync_status,
                         created_at, updated_at)
      VALUES (?, ?, ?, ?, 0, 0, ?, 0, 'cash', ?, 0, 'not_required', 'pending', ?, ?) RETURNING id)sql",
                                            {std::string(uuid), store, user, total, total, total, when, when});
    for (int line = 0; line < 4; ++line) {
      s.execute(R"sql(
        INSERT INTO sale_details (sale_id, product_id, item_name, quantity, sold_quantity, sale_unit, unit_price,
                                  discount_total, total, created_at, updated_at)
        VALUES (?, ?, NULL, ?, ?, 'UND', ?, ?, ?, ?, ?))sql",
                {sale, products[static_cast<std::size_t>(line) % products.size()], one, one, price, zero, line_total,
                 when, when});
    }
    if ((i + 1) % 10000 == 0) s.commit();
  }
  s.commit();
  db::dispose_engine();
  std::printf("%s\n", code.c_str());  // the store's code: part of the backup's key
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "prepare" && argc == 3) return prepare(argv[2]);
    if (mode == "fill" && argc == 3) return fill(std::atoll(argv[2]));
    if (mode == "floor" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "--without-sums"))) {
      g_with_sums = argc == 5;
      return measure_floor(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sale bench failed: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s prepare FOLDER | floor FOLDER CONNECTIONS SECONDS [--without-sums] | fill LINES\n",
               argv[0]);
  return 2;
}
