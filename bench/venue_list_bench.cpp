// Measures GET /api/venue (the table list with every open account and its
// quote) over loopback HTTP on a throw-away store in the billiards mode:
// TABLES tables, each with an open timed account that holds LINES
// consumption lines and SEGMENTS segments left by transfers, plus a store
// discount rule so every quote asks for it. Prints the time per answer
// (median, p95, worst) and, outside HTTP, the service's read and the JSON
// text.
// Built only with -DTIKRO_BUILD_BENCH=ON; run by venue_list_bench.sh.
//
// Usage: tikro_venue_list_bench FOLDER [TABLES] [LINES] [SEGMENTS] [REQUESTS]
#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/schemas/venue.hpp"
#include "backend/security/tokens.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/venue_service.hpp"
#include "bench/bench_store.hpp"
#include "bench/loopback_api.hpp"

namespace fs = std::filesystem;
using namespace tikro;
using bench::Clock;
using bench::ms_since;

namespace {

// CPU time of the whole process (client and server threads), in ms: on a
// shared machine the steadier figure.
double process_cpu_ms() {
  // Seconds and nanoseconds are turned into milliseconds. For example, 2 s and 500000000 ns give
  // 2500 ms.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Counts only the calling thread's CPU time. It is used around overview() so that the figure
// leaves out the loopback server's threads.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// created_at and updated_at both take the same stamp.
void set_setting(db::Session& s, const std::string& key, const std::string& value, const std::string& now) {
  s.execute("INSERT INTO app_settings (key, value, created_at, updated_at) VALUES (?, ?, ?, ?)",
            {key, value, now, now});
}

// The venue of one store; returns the store administrator's id.
std::int64_t fill_venue(db::Session& s, std::int64_t store, int tables, int lines, int segments) {
  const core::UtcTime now = core::utc_now();
  // Settings get the stamp as formatted text, while the other tables below have the UtcTime value
  // bound directly.
  const std::string stamp = core::format_utc_storage(now);
  set_setting(s, services::business_mode_key(store), "billiards", stamp);
  set_setting(s, services::sale_discount_rule_key(store),
              R"({"minimum_total": 50000, "discount_type": "percentage", "discount_value": 5})", stamp);
  std::vector<std::int64_t> products;
  // Forty products are created, each priced at 2000 + 100·p for the store (2000 for p = 0, 5900
  // for p = 39), with 1000 units in stock.
  for (int p = 0; p < 40; ++p) {
    const std::int64_t id = *s.scalar_int(R"sql(
      INSERT INTO products (sku, name, unit, is_bulk, controls_expiration, is_active, discount_value, created_at,
                            updated_at)
      VALUES (?, ?, 'UND', FALSE, FALSE, TRUE, 0, ?, ?) RETURNING id)sql",
                                          {"BEB-" + std::to_string(p), "Bebida " + std::to_string(p), now, now});
    s.execute("INSERT INTO product_prices (product_id, store_id, currency, price, is_active, created_at, updated_at) "
              "VALUES (?, ?, 'COP', ?, TRUE, ?, ?)",
              {id, store, core::Decimal::from_int(2000 + 100 * p), now, now});
    s.execute("INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at) "
              "VALUES (?, ?, 1000, 0, ?, ?)",
              {id, store, now, now});
    products.push_back(id);
  }
  const std::int64_t admin = bench::insert_admin(s, store);
  std::vector<std::int64_t> table_ids;
  // One more table than accounts is created. The extra one, table_ids[tables], holds no account
  // and serves as the other table named in every segment.
  for (int t = 0; t < tables + 1; ++t) {
    table_ids.push_back(*s.scalar_int(R"sql(
      INSERT INTO venue_tables (store_id, name, kind, billing, rate, is_active, created_at, updated_at)
      VALUES (?, ?, 'pool', 'time', 12000, TRUE, ?, ?) RETURNING id)sql",
                                      {store, "Mesa " + std::to_string(t + 1), now, now}));
  }
  const core::UtcTime opened = now - std::chrono::hours(2);
  for (int t = 0; t < tables; ++t) {
    const std::int64_t table = table_ids[t];
    const std::int64_t account = *s.scalar_int(R"sql(
      INSERT INTO table_accounts (store_id, table_id, active_table_id, user_id, label, table_name, billing, rate,
                                  status, revision, elapsed_seconds, running_since, games, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, 'time', 12000, 'open', 7, 300, ?, 0, ?, ?) RETURNING id)sql",
                                               {store, table, table, admin, "Grupo " + std::to_string(t),
                                                "Mesa " + std::to_string(t + 1), opened + std::chrono::minutes(40),
                                                opened, opened});
    // Segments lie back to back in 20-minute steps from opened: g = 0 covers opened to opened + 20
    // min, and g = 1 covers +20 to +40 min. With the default of 2, they end when the account's
    // running_since begins.
    for (int g = 0; g < segments; ++g) {
      s.execute(R"sql(
        INSERT INTO table_account_segments (account_id, table_id, destination_id, user_id, table_name, billing, rate,
                                            elapsed_seconds, games, amount, started_at, ended_at)
        VALUES (?, ?, ?, ?, ?, 'time', 9000, 1200, 0, 3000, ?, ?))sql",
                {account, table_ids[tables], table, admin, "Mesa vieja", opened + std::chrono::minutes(20 * g),
                 opened + std::chrono::minutes(20 * (g + 1))});
    }
    for (int l = 0; l < lines; ++l) {
      // Lines walk the product list from an offset of t, so the accounts spread over different
      // products. Quantities cycle through 1, 2 and 3.
      const std::int64_t product = products[(t + l) % products.size()];
      s.execute(R"sql(
        INSERT INTO table_account_lines (account_id, product_id, name, unit, quantity, unit_price, created_at,
                                         updated_at)
        VALUES (?, ?, ?, 'UND', ?, ?, ?, ?))sql",
                {account, product, "Bebida", core::Decimal::from_int(1 + l % 3), core::Decimal::from_int(2500), now,
                 now});
    }
  }
  // The returned admin id is used for the access token and for the VenueActor of the direct reads.
  return admin;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [TABLES] [LINES] [SEGMENTS] [REQUESTS]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const int tables = argc > 2 ? std::atoi(argv[2]) : 60;
  const int lines = argc > 3 ? std::atoi(argv[3]) : 20;
  const int segments = argc > 4 ? std::atoi(argv[4]) : 2;
  const int requests = argc > 5 ? std::atoi(argv[5]) : 200;
  // The store is filled in one session and committed before the loopback server starts.
  fs::create_directories(folder);
  auto engine = bench::fresh_store(folder / "venue.db");
  std::int64_t store = 0, admin = 0;
  {
    db::Session s(engine);
    store = bench::first_store(s);
    admin = fill_venue(s, store, tables, lines, segments);
    s.commit();
  }
  // Signs a token for the admin with the store_admin role. It is sent as a Bearer header on every
  // request.
  const std::string token = security::create_access_token(std::to_string(admin), {"store_admin"});
  bench::LoopbackApi api_server(engine, api::register_venue_routes);
  httplib::Client client("127.0.0.1", api_server.port());
  // Keep-alive lets the timed requests reuse one connection, so after the first one they leave out
  // connection setup.
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + token}};
  std::vector<double> times;
  std::size_t bytes = 0;
  double cpu_start = 0;
  // Two extra requests run first. They are left out of both the times and the CPU figure, because
  // cpu_start is read just before the third request.
  for (int i = 0; i < requests + 2; ++i) {
    if (i == 2) cpu_start = process_cpu_ms();
    auto start = Clock::now();
    auto answer = client.Get("/api/venue", headers);
    const double elapsed = ms_since(start);
    // The first failed or non-200 answer ends the run with exit code 1. The status is shown as -1
    // when there was no answer at all.
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "GET /api/venue failed: %d %s\n", answer ? answer->status : -1,
                   answer ? answer->body.c_str() : "");
      return 1;
    }
    // Keeps the size of the last answer; the data does not change between requests.
    bytes = answer->body.size();
    if (i >= 2) times.push_back(elapsed);  // the first two warm the pool and the page cache
  }
  // This counts all threads of the process, both the HTTP client and the server, per measured
  // request.
  const double cpu_per_request = (process_cpu_ms() - cpu_start) / requests;
  // Percentiles are read from the sorted times by index. With 200 requests, the median is
  // times[100], p95 is times[190], and the worst is the last entry.
  std::sort(times.begin(), times.end());
  std::vector<double> read_ms, text_ms, read_cpu_ms;
  // Nine direct runs outside HTTP, each sorted afterwards, so index 4 is the median of the nine.
  for (int i = 0; i < 9; ++i) {
    // Every run opens a new read session, so no run reuses another's session.
    db::Session s(engine, db::Intent::kRead);
    services::VenueService venue(s, services::VenueActor{admin, store});
    auto start = Clock::now();
    const double cpu = thread_cpu_ms();
    const auto overview = venue.overview();
    read_cpu_ms.push_back(thread_cpu_ms() - cpu);
    read_ms.push_back(ms_since(start));
    start = Clock::now();
    // The JSON text is timed apart from the read, on the overview just loaded.
    const std::string text = api::venue_overview_text(overview);
    text_ms.push_back(ms_since(start));
  }
  std::sort(read_ms.begin(), read_ms.end());
  std::sort(text_ms.begin(), text_ms.end());
  std::sort(read_cpu_ms.begin(), read_cpu_ms.end());
  std::printf("GET /api/venue, %d open accounts x %d lines x %d segments, %zu bytes: median %.1f ms, p95 %.1f ms, "
              "worst %.1f ms (%d requests)\n",
              tables, lines, segments, bytes, times[times.size() / 2], times[(times.size() * 95) / 100],
              times.back(), requests);
  std::printf("CPU time per request (client and server): %.1f ms\n", cpu_per_request);
  std::printf("of which: overview %.1f ms (CPU %.1f ms), JSON text %.1f ms (medians of 9)\n", read_ms[4],
              read_cpu_ms[4], text_ms[4]);
  engine->dispose();
  return 0;
}
