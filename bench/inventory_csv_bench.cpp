// Measures the inventory spreadsheet on a throw-away store, over loopback HTTP:
//   1. POST /api/inventory/import-csv-json with ROWS rows (one product each;
//      every second product controls expiration and carries a lot), into an
//      empty catalogue (every product created), then the same sheet again
//      (nothing changes), then with every stock, lot and price changed;
//   2. POST /api/inventory/export-csv of that store (ROWS products, half of
//      them with lots), and the file's text alone without HTTP and disk.
// Built only with -DTIKRO_BUILD_BENCH=ON; run by inventory_csv_bench.sh.
//
// Usage: tikro_inventory_csv_bench FOLDER [ROWS] [EXPORTS]
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/api/http_server.hpp"
#include "backend/api/router.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"
#include "backend/security/tokens.hpp"
#include "backend/services/inventory_csv_import.hpp"
#include "bench/bench_store.hpp"

namespace fs = std::filesystem;
using namespace tikro;
using bench::Clock;
using bench::ms_since;

namespace {

// The sheet as the screen sends it: Spanish column names, numbers written
// with a decimal comma. `round` shifts every quantity and price.
std::string sheet_body(std::int64_t store, int rows, int round) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < rows; ++i) {
    const bool dated = i % 2 == 0;
    const bool kilo = i % 5 == 0;
    char name[48];
    std::snprintf(name, sizeof name, "Producto %05d", (i * 7919) % rows);
    nlohmann::json row{{"sku", "SKU-" + std::to_string(i)},
                       {"nombre", name},
                       {"codigo_barras", "770" + std::to_string(i)},
                       {"unidad", kilo ? "KG" : "UND"},
                       {"granel", kilo ? "si" : "no"},
                       {"vence", dated ? "si" : "no"},
                       {"precio", std::to_string(1000 + i + round) + ",50"},
                       {"stock", std::to_string(i % 40 + round) + (kilo ? ",25" : "")},
                       {"fecha_vencimiento", dated ? "2027-0" + std::to_string(1 + i % 9) + "-15" : ""},
                       {"lote", dated ? "L" + std::to_string(i % 7) : ""},
                       {"sub_stock_fecha", dated ? std::to_string(i % 40 + round) : ""}};
    list.push_back(std::move(row));
  }
  return nlohmann::json{{"store_id", store}, {"rows", std::move(list)}, {"filename", "bench.csv"}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [ROWS] [EXPORTS]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const int rows = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int exports = argc > 3 ? std::atoi(argv[3]) : 5;
  ::setenv("TIKRO_DATA_DIR", (folder / "root").c_str(), 1);
  ::setenv("HOME", (folder / "home").c_str(), 1);  // the inventory folder lies under it
  ::setenv("JWT_SECRET", "bench-jwt-secret-0123456789abcdefghijklmnop", 1);
  ::setenv("SECRET_ENCRYPTION_KEY", "bench-field-key-0123456789abcdefghijklmnop", 1);
  const char* encryption = std::getenv("TIKRO_SQLITE_ENCRYPTION");
  std::printf("store: SQLite%s\n", encryption && std::string(encryption) == "off" ? " (plain)" : "Cipher");

  auto engine = bench::fresh_store(folder / "inventory.db");
  std::int64_t store = 0;
  std::string token;
  {
    db::Session s(engine);
    store = bench::first_store(s);
    token = security::create_access_token(std::to_string(bench::insert_admin(s, store)), {"store_admin"});
    s.commit();
  }
  api::Router router;
  router.set_session_factory([engine](db::Intent intent) { return std::make_unique<db::Session>(engine, intent); });
  api::register_inventory_routes(router);
  api::HttpServer server([&router](const api::HttpRequest& request) { return router.dispatch(request); });
  const int port = server.bind("127.0.0.1", 0);
  std::thread serving([&server] { server.listen(); });
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(false);  // a fresh connection per request: bodies of megabytes take a while to build
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + token}};

  auto import = [&](const char* what, int round) {
    const std::string body = sheet_body(store, rows, round);
    const auto start = Clock::now();
    auto answer = client.Post("/api/inventory/import-csv-json", headers, body, "application/json");
    const double elapsed = ms_since(start);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "import failed after %.0f ms: %d %s %s\n", elapsed, answer ? answer->status : -1,
                   answer ? "" : httplib::to_string(answer.error()).c_str(),
                   answer ? answer->body.c_str() : "");
      std::exit(1);
    }
    std::printf("import of %d rows (%zu bytes), %s: %.0f ms -> %s\n", rows, body.size(), what, elapsed,
                nlohmann::json::parse(answer->body).at("message").get<std::string>().c_str());
  };
  import("empty catalogue (all created)", 0);
  import("same sheet again (nothing changes)", 0);
  import("every stock, lot and price changed", 3);

  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < exports + 1; ++i) {
    const auto start = Clock::now();
    auto answer = client.Post("/api/inventory/export-csv?store_id=" + std::to_string(store), headers, "",
                              "application/json");
    const double elapsed = ms_since(start);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "export failed: %d\n", answer ? answer->status : -1);
      std::exit(1);
    }
    const fs::path path = nlohmann::json::parse(answer->body).at("path").get<std::string>();
    bytes = fs::file_size(path);
    fs::remove(path);
    if (i >= 1) times.push_back(elapsed);  // the first warms the pool and the page cache
  }
  std::sort(times.begin(), times.end());
  std::printf("export of %d products (%d with a lot), %zu bytes: median %.0f ms, worst %.0f ms (%d exports)\n", rows,
              (rows + 1) / 2, bytes, times[times.size() / 2], times.back(), exports);
  {
    db::Session s(engine, db::Intent::kRead);
    const auto start = Clock::now();
    const std::string text = services::InventoryCsvExportService(s).export_text(store);
    std::printf("export text alone (no HTTP, no file): %.0f ms, %zu bytes\n", ms_since(start), text.size());
  }
  server.stop();
  serving.join();
  engine->dispose();
  return 0;
}
