// Measures the catalogue's two hot paths on a throw-away store:
//   1. GET /api/products over loopback HTTP (keep-alive) with PRODUCTS
//      products, each with a store-bound and an unbound price, a category and
//      a stock row: time per answer (median, p95, worst) and its size;
//   2. repair_existing_stock at start over STOCK_ROWS stock rows and two lots
//      per row: a clean store (nothing to mend, every start) and one where
//      MENDED rows need mending.
// Built only with -DTIKRO_BUILD_BENCH=ON; run by catalog_bench.sh.
//
// Usage: tikro_catalog_bench FOLDER [PRODUCTS] [STOCK_ROWS] [MENDED] [REQUESTS]
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/startup/startup.hpp"
#include "backend/security/tokens.hpp"
#include "backend/security/user_store.hpp"
#include "backend/schemas/products.hpp"
#include "backend/services/product_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "bench/bench_store.hpp"
#include "bench/loopback_api.hpp"

namespace fs = std::filesystem;
using namespace tikro;
using bench::Clock;
using bench::first_store;
using bench::fresh_store;
using bench::insert_admin;
using bench::ms_since;

namespace {

// Products "Producto 00001".. in shuffled insertion order, so that the list's
// sort does real work; one category per 50 products.
void fill_catalogue(db::Session& s, int products, std::int64_t store) {
  // A single timestamp serves as created_at and updated_at for every row written here, in the
  // storage text format.
  const std::string now = core::format_utc_storage(core::utc_now());
  // This writes products / 50 + 1 categories. The category_id used below is n / 50 + 1, so this
  // relies on the fresh store giving these rows ids 1, 2, ... in order. With 20000 products that
  // means 401 categories, and the highest id used is 19999 / 50 + 1 = 400.
  for (int c = 0; c < products / 50 + 1; ++c) {
    s.execute("INSERT INTO categories (name, created_at, updated_at) VALUES (?, ?, ?)",
              {"Categoria " + std::to_string(c), now, now});
  }
  for (int i = 0; i < products; ++i) {
    // Spreads i over 0..products-1 so rows are not written in name order. The multiplication is
    // done in long long so that i * 7919 cannot overflow an int. With 20000 products, i = 1 gives
    // 7919 and i = 3 gives 23757 % 20000 = 3757.
    const int n = static_cast<int>((static_cast<long long>(i) * 7919) % products);
    char name[40];
    // Zero-padded to five digits so the names sort in numeric order. The SKU and the barcode are
    // built from the same n.
    std::snprintf(name, sizeof name, "Producto %05d", n);
    // RETURNING id hands back the new product's id, which scalar_int reads as one integer and
    // which the price and stock rows below need.
    const std::int64_t id = *s.scalar_int(R"sql(
      INSERT INTO products (category_id, sku, barcode, name, description, unit, is_bulk, controls_expiration,
                            is_active, discount_value, created_at, updated_at)
      VALUES (?, ?, ?, ?, 'Descripcion del producto', 'UND', FALSE, FALSE, TRUE, 0, ?, ?) RETURNING id)sql",
                                           {n / 50 + 1, "SKU-" + std::to_string(n), "770" + std::to_string(n),
                                            std::string(name), now, now});
    // The unbound price (store_id NULL) is a whole number of currency units, 1000 + n, so n = 7
    // gives 1007.
    s.execute("INSERT INTO product_prices (product_id, store_id, currency, price, is_active, created_at, updated_at) "
              "VALUES (?, NULL, 'COP', ?, TRUE, ?, ?)",
              {id, core::Decimal::from_int(1000 + n), now, now});
    // The store-bound price has two decimals, 150050 + n hundredths: n = 7 gives 1500.57. Each
    // product therefore ends up with two differing active prices.
    s.execute("INSERT INTO product_prices (product_id, store_id, currency, price, is_active, created_at, updated_at) "
              "VALUES (?, ?, 'COP', ?, TRUE, ?, ?)",
              {id, store, core::Decimal(150050 + n, 2), now, now});
    // Stock is n % 40, so every product holds between 0 and 39 units, and none is reserved.
    s.execute("INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at) "
              "VALUES (?, ?, ?, 0, ?, ?)",
              {id, store, core::Decimal::from_int(n % 40), now, now});
  }
}

// Fills a fresh store in one committed session, then serves only the products routes on a loopback
// server. One keep-alive client then asks for the list requests + 2 times.
void listing(const fs::path& folder, int products, int requests) {
  auto engine = fresh_store(folder / "catalog.db");
  std::string token;
  {
    db::Session s(engine);
    const std::int64_t store = first_store(s);
    auto start = Clock::now();
    fill_catalogue(s, products, store);
    // The token's subject is the new admin's id as text, and its only role is store_admin, the
    // role that insert_admin linked to that user.
    token = security::create_access_token(std::to_string(insert_admin(s, store)), {"store_admin"});
    // Committed before the server starts, so the server's sessions see the catalogue and the admin
    // user.
    s.commit();
    std::printf("catalogue of %d products (2 prices and a stock row each) written in %.0f ms\n", products,
                ms_since(start));
  }
  // Only register_products_routes is mounted. port() is the port the client reaches on 127.0.0.1.
  bench::LoopbackApi api_server(engine, api::register_products_routes);
  const int port = api_server.port();

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // A read timeout of 30 seconds, so one slow answer over a large catalogue does not fail the run.
  client.set_read_timeout(30, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + token}};
  std::vector<double> times;
  std::size_t bytes = 0;
  std::string encoding;  // the client asks for gzip when its library can read it
  // Any answer that fails or is not 200 ends the process at once with status 1. After the loop,
  // bytes and encoding hold the values of the last answer.
  for (int i = 0; i < requests + 2; ++i) {
    auto start = Clock::now();
    auto answer = client.Get("/api/products", headers);
    const double elapsed = ms_since(start);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "GET /api/products failed: %d\n", answer ? answer->status : -1);
      std::exit(1);
    }
    bytes = answer->body.size();
    encoding = answer->get_header_value("Content-Encoding");
    if (i >= 2) times.push_back(elapsed);  // the first two warm the pool and the page cache
  }
  // Sorted ascending, so the median, p95 and worst times below are read by index.
  std::sort(times.begin(), times.end());
  {
    // Where the time of one answer goes, outside HTTP (medians of 5).
    std::vector<double> read_ms, text_ms;
    std::size_t text_bytes = 0;
    // Five rounds, each in a read session of its own. After sorting, index 2 is the median of the
    // five.
    for (int i = 0; i < 5; ++i) {
      db::Session s(engine, db::Intent::kRead);
      auto start = Clock::now();
      // Times the service's listing alone, with no HTTP and no JSON.
      auto list = services::ProductService(s).list_products();
      read_ms.push_back(ms_since(start));
      start = Clock::now();
      // Then times only the conversion of that same list to JSON text.
      text_bytes = schemas::products_read_text(list).size();
      text_ms.push_back(ms_since(start));
    }
    std::sort(read_ms.begin(), read_ms.end());
    std::sort(text_ms.begin(), text_ms.end());
    std::printf("of which: list_products %.1f ms, JSON text %.1f ms (%zu bytes)\n", read_ms[2], text_ms[2], text_bytes);
  }
  // The Content-Encoding appears in the report only when the server set one.
  const std::string sent_as = encoding.empty() ? "" : " (sent as " + encoding + ")";
  // The p95 is taken at index size * 95 / 100. With 20 requests that is index 19, the same answer
  // as the worst; the median is index 10.
  std::printf("GET /api/products, %d products, %zu bytes%s: median %.1f ms, p95 %.1f ms, worst %.1f ms (%d requests)\n",
              products, bytes, sent_as.c_str(), times[times.size() / 2], times[(times.size() * 95) / 100],
              times.back(), requests);
  // The engine is disposed here, before the repair bench builds a store of its own.
  engine->dispose();
}

// Spreads stock_rows over two stores and times repair_existing_stock three times: on a clean
// store, after mended unit rows are given a fraction, and once more. It then times the whole
// start-up routine on the same data.
void repair(const fs::path& folder, int stock_rows, int mended) {
  auto engine = fresh_store(folder / "stock.db");
  const int stores = 2;
  // Integer division: an odd stock_rows loses one row, which is why the printed count is products
  // * stores.
  const int products = stock_rows / stores;
  {
    db::Session s(engine);
    const std::string now = core::format_utc_storage(core::utc_now());
    // The seeded default store comes first, then stores - 1 new ones with codes T1, T2, ....
    std::vector<std::int64_t> store_ids{first_store(s)};
    for (int k = 1; k < stores; ++k) {
      store_ids.push_back(*s.scalar_int(
          "INSERT INTO stores (name, code, is_active, created_at, updated_at) VALUES (?, ?, TRUE, ?, ?) RETURNING id",
          {"Tienda " + std::to_string(k), "T" + std::to_string(k), now, now}));
    }
    for (int i = 0; i < products; ++i) {
      // Every fourth product (i % 4 == 0) is sold by the kilo and is flagged is_bulk; all the
      // others are units. Every product controls expiration, so each one has lots.
      const bool kilo = i % 4 == 0;
      const std::int64_t id = *s.scalar_int(R"sql(
        INSERT INTO products (sku, name, unit, is_bulk, controls_expiration, is_active, discount_value, created_at,
                              updated_at)
        VALUES (?, ?, ?, ?, TRUE, TRUE, 0, ?, ?) RETURNING id)sql",
                                            {"S" + std::to_string(i), "P" + std::to_string(i), kilo ? "KG" : "UND",
                                             kilo, now, now});
      for (std::int64_t store : store_ids) {
        // Kilos hold 7.5 in lots of 2.5 and 5; units 6 in lots of 2 and 4.
        s.execute("INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at) "
                  "VALUES (?, ?, ?, 0, ?, ?)",
                  {id, store, core::Decimal::from_string(kilo ? "7.5" : "6"), now, now});
        // Two lots per stock row, and their quantities add up to the row's quantity: 2.5 + 5 = 7.5
        // for kilos and 2 + 4 = 6 for units.
        s.execute(R"sql(
          INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity, created_at,
                                             updated_at)
          VALUES (?, ?, '2027-01-10', '', ?, ?, ?), (?, ?, '2027-02-10', 'B', ?, ?, ?))sql",
                  {id, store, core::Decimal::from_string(kilo ? "2.5" : "2"), now, now, id, store,
                   core::Decimal::from_string(kilo ? "5" : "4"), now, now});
      }
    }
    s.commit();
    std::printf("%d stock rows and %d lots written\n", products * stores, products * stores * 2);
  }
  // Each call repairs in a session of its own and commits. The time printed includes the commit,
  // and the count is the value repair_existing_stock returns.
  auto timed = [&](const char* what) {
    db::Session s(engine);
    auto start = Clock::now();
    const std::int64_t changed = services::repair_existing_stock(s);
    s.commit();
    std::printf("repair_existing_stock, %s: %.0f ms, %lld rows changed\n", what, ms_since(start),
                static_cast<long long>(changed));
  };
  timed("clean store");
  {
    // Rows as an older version could leave them: fractions on unit products.
    db::Session s(engine);
    // Sets at most `mended` rows, lowest ids first, to 6.5. Only unit rows hold 6 (kilo rows hold
    // 7.5), so every row changed here is a unit product holding a fraction.
    s.execute("UPDATE inventory SET quantity = 6.5 WHERE id IN (SELECT id FROM inventory WHERE quantity = 6 "
              "ORDER BY id LIMIT ?)",
              {mended});
    s.commit();
  }
  // The temporary label string lasts until timed returns, so its c_str stays valid for the printf
  // inside.
  timed((std::to_string(mended) + " unit rows holding a fraction").c_str());
  // A third run over the rows that the second run just mended.
  timed("after mending (clean again)");
  {
    auto start = Clock::now();
    // Runs the whole routine on a store that already holds the tables, the seed and the triggers,
    // plus every row written above.
    startup::create_db_and_tables(engine);
    std::printf("whole start-up routine on that store: %.0f ms\n", ms_since(start));
  }
  engine->dispose();
}

}  // namespace

// Optional arguments are read with atoi, so a non-numeric value becomes 0. With no argument, the
// defaults below apply.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [PRODUCTS] [STOCK_ROWS] [MENDED] [REQUESTS]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const int products = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int stock_rows = argc > 3 ? std::atoi(argv[3]) : 50000;
  const int mended = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int requests = argc > 5 ? std::atoi(argv[5]) : 20;
  ::setenv("TIKRO_DATA_DIR", (folder / "root").c_str(), 1);
  ::setenv("JWT_SECRET", "bench-jwt-secret-0123456789abcdefghijklmnop", 1);
  ::setenv("SECRET_ENCRYPTION_KEY", "bench-field-key-0123456789abcdefghijklmnop", 1);
  // This variable only changes the printed label: "off" prints SQLite (plain), while any other
  // value or no value prints SQLiteCipher.
  const char* encryption = std::getenv("TIKRO_SQLITE_ENCRYPTION");
  std::printf("store: SQLite%s\n", encryption && std::string(encryption) == "off" ? " (plain)" : "Cipher");
  // The listing bench runs first, then the repair bench, each on its own file in FOLDER.
  listing(folder, products, requests);
  repair(folder, stock_rows, mended);
  return 0;
}
