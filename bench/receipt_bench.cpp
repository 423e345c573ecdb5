// Receipts per second over loopback HTTP (keep-alive, one client) for a sale
// of 30 lines: GET /api/sales/{id}/receipt.pdf and GET /api/sales/{id}/receipt,
// with the median and p95 time of one answer, on a throw-away store. The
// last answers are left in FOLDER as receipt.pdf and receipt.html for a look.
// Built only with -DTIKRO_BUILD_BENCH=ON; run by receipt_bench.sh.
//
// Usage: tikro_receipt_bench FOLDER [REQUESTS]
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/api/routes/routes.hpp"
#include "bench/bench_store.hpp"
#include "bench/loopback_api.hpp"

namespace fs = std::filesystem;
using namespace tikro;
using bench::Clock;
using bench::ms_since;

namespace {

// A sale of `lines` lines, each of its own product; returns its id.
std::int64_t insert_sale(db::Session& s, std::int64_t store, std::int64_t user, int lines) {
  // One timestamp for every row of the sale.
  const std::string now = core::format_utc_storage(core::utc_now());
  // Every total is 2500 per line, so 30 lines give 75000 for subtotal, total and cash received.
  const std::int64_t sale = *s.scalar_int(R"sql(
    INSERT INTO sales (local_uuid, store_id, user_id, subtotal, discount_total, total, payment_method,
                       cash_received, transfer_received, created_at, updated_at)
    VALUES ('bench-sale', ?, ?, ?, 0, ?, 'cash', ?, 0, ?, ?) RETURNING id)sql",
                                          {store, user, lines * 2500, lines * 2500, lines * 2500, now, now});
  for (int i = 0; i < lines; ++i) {
    // Each line gets its own product with SKU R0, R1 and so on, so 30 lines make 30 products.
    const std::int64_t product = *s.scalar_int(R"sql(
      INSERT INTO products (sku, name, unit, is_bulk, controls_expiration, is_active, discount_value, created_at,
                            updated_at)
      VALUES (?, ?, 'UND', FALSE, FALSE, TRUE, 0, ?, ?) RETURNING id)sql",
                                               {"R" + std::to_string(i), "Producto de prueba " + std::to_string(i),
                                                now, now});
    s.execute(R"sql(
      INSERT INTO sale_details (sale_id, product_id, quantity, unit_price, discount_total, total, created_at,
                                updated_at)
      VALUES (?, ?, 1, 2500, 0, 2500, ?, ?))sql",
              {sale, product, now, now});
  }
  return sale;
}

// Sends the GETs one after another on the keep-alive client, timing each and the whole run; any
// failure ends the program with status 1, and the last body is returned.
std::string run(httplib::Client& client, const std::string& path, int requests) {
  std::vector<double> times;
  std::string body;
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto one = Clock::now();
    auto answer = client.Get(path);
    times.push_back(ms_since(one));
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "GET %s failed: %d\n", path.c_str(), answer ? answer->status : -1);
      std::exit(1);
    }
    // Only the last body is kept, moved rather than copied.
    body = std::move(answer->body);
  }
  const double total_ms = ms_since(start);
  std::sort(times.begin(), times.end());
  // Throughput is requests over the total wall time; p95 is index size*95/100 of the sorted times,
  // e.g. 2000 requests give index 1900.
  std::printf("GET %s (%zu bytes): %.0f receipts/s, median %.2f ms, p95 %.2f ms (%d requests)\n", path.c_str(),
              body.size(), requests * 1000.0 / total_ms, times[times.size() / 2], times[(times.size() * 95) / 100],
              requests);
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [REQUESTS]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  // Defaults to 2000 requests; values below 1 become 1.
  const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  ::setenv("TIKRO_DATA_DIR", (folder / "root").c_str(), 1);
  ::setenv("JWT_SECRET", "bench-jwt-secret-0123456789abcdefghijklmnop", 1);
  ::setenv("SECRET_ENCRYPTION_KEY", "bench-field-key-0123456789abcdefghijklmnop", 1);
  // Only labels the output: an unset variable or any value other than off prints SQLCipher.
  const char* encryption = std::getenv("TIKRO_SQLITE_ENCRYPTION");
  std::printf("store: SQLite%s\n", encryption && std::string(encryption) == "off" ? " (plain)" : "Cipher");

  auto engine = bench::fresh_store(folder / "receipts.db");
  std::int64_t sale = 0;
  {
    db::Session s(engine);
    const std::int64_t store = bench::first_store(s);
    // Thirty lines, with the newly inserted administrator as the sale's user.
    sale = insert_sale(s, store, bench::insert_admin(s, store), 30);
    s.commit();
  }
  // Serves only the sales routes on a loopback port the system picks; the server stops when
  // api_server goes out of scope.
  bench::LoopbackApi api_server(engine, api::register_sales_routes);
  const int port = api_server.port();

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  const std::string base = "/api/sales/" + std::to_string(sale);
  // Twenty PDF requests whose body is discarded, run before the measured ones.
  run(client, base + "/receipt.pdf", 20);  // warm-up
  // Written in binary mode so the PDF bytes are kept unchanged.
  std::ofstream(folder / "receipt.pdf", std::ios::binary) << run(client, base + "/receipt.pdf", requests);
  std::ofstream(folder / "receipt.html", std::ios::binary) << run(client, base + "/receipt", requests);
  engine->dispose();
  return 0;
}
