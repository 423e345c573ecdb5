// Sales against the real program: a server killed with SIGKILL in the middle
// of a stream of sales keeps exactly the answered sales, whole; two servers
// on one store never sell more than the stock.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/business_figures_rows.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/program_paths.hpp"
#include "tests/support/program_server.hpp"
#include "tests/support/program_store.hpp"
#include "tests/support/sales_summary_rows.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testing::ProgramStore;

// Sends one sale as JSON with the given bearer header and returns the raw Result. An empty Result
// means there was no HTTP answer at all, as when the server has been killed. Callers use that to
// tell a dead server from an HTTP error status. The 5 s connect and 30 s read limits keep a hung
// server from blocking the test.
httplib::Result post_sale(int port, const std::string& bearer, const json& sale) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  return client.Post("/api/sales", {{"Authorization", bearer}}, sale.dump(), "application/json");
}

// Runs four rounds, each starting the server and streaming sales until the process is killed. It
// then restarts the program once and reads the store directly to check every sale row, answered or
// not.
TEST(SaleReliability, AKilledServerKeepsEveryAnsweredSaleWholeAndNothingElse) {
  ProgramStore store;
  std::int64_t lots = 0;
  std::int64_t plain = 0;
  {
    auto s = store.db().session();
    // The plain product gets 100000 units and no lots, so a sale only lowers its stock figure.
    plain = testing::insert_product(*s, "PAN");
    testing::insert_stock(*s, plain, store.store_id(), "100000");
    // The lot product also has 100000 units, split into two lots of 50000, with lot A expiring
    // first.
    lots = testing::insert_product(*s, "LECHE", "UND", true);
    testing::insert_stock(*s, lots, store.store_id(), "100000");
    testing::insert_lot(*s, lots, store.store_id(), "2099-01-01", "A", "50000");
    testing::insert_lot(*s, lots, store.store_id(), "2099-06-01", "B", "50000");
    s->commit();
  }
  // Each sale takes 1 unit of the plain product and 2 of the lot product, and adds a free line
  // with a null product_id. The stock checks at the end rely on exactly these quantities.
  const json sale{{"store_id", store.store_id()},
                  {"user_id", store.admin_id()},
                  {"items", json::array({{{"product_id", plain}, {"quantity", 1}, {"unit_price", "1500"}},
                                         {{"product_id", lots}, {"quantity", 2}, {"unit_price", "3200"}},
                                         {{"product_id", nullptr}, {"manual_name", "Bolsa"}, {"quantity", 1},
                                          {"unit_price", "200"}}})}};
  // Holds every sale id answered 201 across all rounds. Only one client thread runs per round, and
  // the set is read only after that thread is joined.
  std::set<std::int64_t> answered;
  // Kill moments spread over the stream, including one very early.
  for (const auto kill_after : {35ms, 180ms, 420ms, 900ms}) {
    // Tags any failure in this round with the kill delay in milliseconds.
    SCOPED_TRACE(kill_after.count());
    // Each round starts a new server process on the same store; a port of 0 means it did not come
    // up.
    auto [server, port] = store.start();
    ASSERT_NE(port, 0);
    std::atomic<bool> stop{false};
    // The client posts up to 2000 sales back to back. It stops on the first request with no answer
    // or when stop is set; port is copied into the lambda.
    std::thread client([&, port = port] {
      for (int i = 0; i < 2000 && !stop; ++i) {
        auto result = post_sale(port, store.bearer(), sale);
        // No answer means the kill landed. A sale in flight at that moment may or may not have
        // been kept, so the store can hold one more sale than was answered in each round.
        if (!result) break;
        // While the server is alive, any answer other than 201 is a test failure.
        if (result->status == 201) answered.insert(json::parse(result->body).at("id").get<std::int64_t>());
        else ADD_FAILURE() << result->status << " " << result->body;
      }
    });
    // The kill lands after this delay, wherever the stream happens to be. The wait lets the
    // process be gone before stop is set and the client is joined.
    std::this_thread::sleep_for(kill_after);
    server.kill();
    server.wait(10s);
    stop = true;
    client.join();
  }
  // Makes sure at least one round got a sale answered, so the checks below are not vacuous.
  ASSERT_FALSE(answered.empty());

  // After a restart, the store holds each answered sale whole and no partial one.
  auto [server, port] = store.start();
  ASSERT_NE(port, 0);
  server.terminate();
  server.wait(15s);
  auto s = store.db().session();
  for (std::int64_t id : answered) {
    EXPECT_TRUE(s->scalar_int("SELECT id FROM sales WHERE id = ?", {id})) << "answered sale " << id << " lost";
  }
  // For every stored sale, answered or not, this counts its detail lines, its inventory movements
  // and its sync-queue entries keyed by local_uuid. A sale kept only in part would show fewer than
  // 3, 2 and 1.
  for (const db::Row& row : s->query(
           "SELECT s.id,"
           " (SELECT COUNT(*) FROM sale_details d WHERE d.sale_id = s.id) AS lines,"
           " (SELECT COUNT(*) FROM inventory_movements m WHERE m.sale_id = s.id) AS movements,"
           " (SELECT COUNT(*) FROM sync_queue q WHERE q.entity_type = 'sale' AND q.entity_id = s.local_uuid) AS queued"
           " FROM sales s")) {
    SCOPED_TRACE(row.get_int("id"));
    EXPECT_EQ(row.get_int("lines"), 3);
    EXPECT_EQ(row.get_int("movements"), 2);  // the free line takes no stock; lot A covers every sale
    // Each stored sale has exactly one entry in the sync queue.
    EXPECT_EQ(row.get_int("queued"), 1);
  }
  // There are at least as many stored sales as answered ones, and at most four more, one for each
  // kill delay in the loop above.
  const std::int64_t stored = *s->scalar_int("SELECT COUNT(*) FROM sales");
  EXPECT_GE(stored, static_cast<std::int64_t>(answered.size()));
  EXPECT_LE(stored, static_cast<std::int64_t>(answered.size()) + 4) << "at most one unanswered sale per kill";
  // Stock is derived from the stored count, not the answered one, so a kept but unanswered sale
  // must also have taken its units. For example, 37 stored sales leave 99963 of the plain product
  // and 100000 - 74 = 99926 of the lot product.
  EXPECT_EQ(testing::stock_of(*s, plain, store.store_id()),
            core::Decimal::from_int(100000 - stored));
  EXPECT_EQ(testing::stock_of(*s, lots, store.store_id()), core::Decimal::from_int(100000 - 2 * stored));
  // No detail line may point to a sale row that does not exist.
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sale_details d LEFT JOIN sales s ON s.id = d.sale_id"
                           " WHERE s.id IS NULL"),
            0);
}

// A sale whose server dies before it answers is sent again, with the same
// Idempotency-Key, to the restarted server: whether or not it was kept
// before the crash, the store ends with exactly one sale per key.
TEST(SaleReliability, ASaleRetriedWithItsKeyAfterAKillIsKeptOnce) {
  ProgramStore store;
  const std::int64_t product = store.stocked_product("PAN", "100000");
  const json sale = store.one_unit_sale(product, "1500");
  // Works like post_sale but adds an Idempotency-Key header. The same body is sent under every
  // key, so only the key tells one sale from another.
  auto post_with_key = [&](int port, const std::string& key) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client.Post("/api/sales", {{"Authorization", store.bearer()}, {"Idempotency-Key", key}}, sale.dump(),
                       "application/json");
  };
  std::map<std::string, std::int64_t> answered;  // key -> sale id
  // The counter is shared across rounds, so no key repeats anywhere in the test. If round one ends
  // at key 7, the next round starts at key 8.
  int key_number = 0;
  for (const auto kill_after : {40ms, 150ms, 400ms}) {
    SCOPED_TRACE(kill_after.count());
    auto [server, port] = store.start();
    ASSERT_NE(port, 0);
    std::atomic<bool> stop{false};
    std::string unanswered;
    std::thread client([&, port = port] {
      // Each request uses a new key. The first one with no answer records its key and ends the
      // thread, so at most one key per round is left pending.
      while (!stop) {
        const std::string key = "venta-" + std::to_string(++key_number) + "-reintento";
        auto result = post_with_key(port, key);
        if (!result) {
          unanswered = key;
          return;
        }
        // A failing ASSERT here returns only from the thread's lambda. The failure is still
        // recorded and the client simply stops.
        ASSERT_EQ(result->status, 201) << result->body;
        answered[key] = json::parse(result->body).at("id").get<std::int64_t>();
      }
    });
    std::this_thread::sleep_for(kill_after);
    server.kill();
    server.wait(10s);
    stop = true;
    client.join();
    // If the client stopped without an unanswered request, there is nothing to retry in this
    // round.
    if (unanswered.empty()) continue;
    // The counter sends the unanswered sale again once the program is back.
    auto [restarted, restarted_port] = store.start();
    ASSERT_NE(restarted_port, 0);
    auto retried = post_with_key(restarted_port, unanswered);
    ASSERT_TRUE(retried);
    ASSERT_EQ(retried->status, 201) << retried->body;
    // The retried answer's id becomes the key's entry in the map.
    answered[unanswered] = json::parse(retried->body).at("id").get<std::int64_t>();
    // The restarted server is stopped and waited for before the next round starts another one.
    restarted.terminate();
    restarted.wait(15s);
  }
  ASSERT_FALSE(answered.empty());
  auto s = store.db().session();
  std::set<std::int64_t> ids;
  // An id may belong to only one key, and every answered id must be a row in sales.
  for (const auto& [key, id] : answered) {
    EXPECT_TRUE(ids.insert(id).second) << "sale " << id << " answered for two keys";
    EXPECT_TRUE(s->scalar_int("SELECT id FROM sales WHERE id = ?", {id})) << key << ": sale " << id << " lost";
  }
  // One sale per key, so a sale kept before the kill and then retried must not be stored twice.
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sales"), static_cast<std::int64_t>(answered.size()))
      << "one sale per key, the retried ones included";
  // Stock drops by exactly one unit per key.
  EXPECT_EQ(testing::stock_of(*s, product, store.store_id()),
            core::Decimal::from_int(100000 - static_cast<std::int64_t>(answered.size())));
}

TEST(SaleReliability, TwoServersNeverSellMoreThanTheStock) {
  ProgramStore store;
  // The stock is 24 units, and every client below tries to buy all of them.
  constexpr int kStock = 24;
  const std::int64_t product = store.stocked_product("ULTIMAS", std::to_string(kStock));
  // Two server processes run on the same store at the same time.
  auto [first, first_port] = store.start();
  auto [second, second_port] = store.start();
  ASSERT_NE(first_port, 0);
  ASSERT_NE(second_port, 0);
  const json sale = store.one_unit_sale(product);
  std::atomic<int> sold{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  // There are six clients: even c posts to the first server and odd c to the second, so each
  // server gets three. Together they make 6 × 24 = 144 attempts.
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, port = c % 2 == 0 ? first_port : second_port] {
      for (int i = 0; i < kStock; ++i) {  // each client alone could take it all
        auto result = post_sale(port, store.bearer(), sale);
        if (!result) {
          ADD_FAILURE() << "no answer";
          return;
        }
        if (result->status == 201) {
          ++sold;
        } else {
          // Every answer other than 201 must be the 400 stock refusal; any other answer fails.
          EXPECT_EQ(result->status, 400) << result->body;
          EXPECT_EQ(json::parse(result->body).at("detail"), "insufficient_stock");
          ++refused;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  first.terminate();
  second.terminate();
  first.wait(15s);
  second.wait(15s);

  // Exactly 24 sales succeed and the other 144 - 24 = 120 attempts are refused.
  EXPECT_EQ(sold, kStock);
  EXPECT_EQ(refused, 6 * kStock - kStock);
  auto s = store.db().session();
  // Stock ends at exactly 0, and each table holds one row per sale, with no extra rows from
  // refused attempts.
  EXPECT_EQ(testing::stock_of(*s, product, store.store_id()), core::Decimal::from_int(0));
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sales"), kStock);
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sale_details"), kStock);
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM inventory_movements WHERE movement_type = 'sale'"), kStock);
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'sale'"), kStock);
}

// Two servers on one store, three clients each selling one unit at a time
// until refused: either both servers have just started (their connections
// are still being opened), or the second one starts while the first one's
// clients sell (as during a restart). Every sale answered 201 must be in the
// store under its own id and local_uuid, no id or uuid is given twice, and
// no answer is anything but a sale, the stock refusal or a busy store.
TEST(SaleReliability, TwoServersKeepEverySaleTheyAnswerUnderItsOwnId) {
  // The number of rounds per shape comes from TIKRO_SALE_RACE_ROUNDS and is at least 1. atoi gives
  // 0 for text that is not a number, and max raises that to 1; with the variable unset there are 3
  // rounds.
  const char* rounds_text = std::getenv("TIKRO_SALE_RACE_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 3;
  // A shape sets the stock to sell out and whether the second server starts while the first
  // server's clients are already selling.
  struct Shape {
    const char* name;
    int stock;
    bool second_starts_while_selling;
  };
  const Shape shapes[] = {{"both just started", 20, false}, {"second starts while the first sells", 150, true}};
  // One store serves every round. Each round stocks a new product, so earlier sold-out products do
  // not interfere.
  ProgramStore store;
  for (const Shape& shape : shapes) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(std::string(shape.name) + ", round " + std::to_string(round));
      // The product name joins the round number and the shape name, so it is unique across all
      // rounds.
      const std::int64_t product =
          store.stocked_product("RONDA" + std::to_string(round) + shape.name, std::to_string(shape.stock));
      const json sale = store.one_unit_sale(product);
      struct Answer {
        std::int64_t id;
        std::string local_uuid;
      };
      // The mutex guards answers, which all six client threads push to.
      std::mutex mutex;
      std::vector<Answer> answers;
      // Sells one unit at a time until refused for stock. A 503 database_busy with a Retry-After
      // header is retried. After 10 × stock attempts (200 when stock is 20) the client gives up
      // and records a failure.
      auto sell_until_refused = [&](int port) {
        for (int attempt = 0; attempt < 10 * shape.stock; ++attempt) {
          auto result = post_sale(port, store.bearer(), sale);
          if (!result) {
            ADD_FAILURE() << "no answer";
            return;
          }
          if (result->status == 201) {
            const json body = json::parse(result->body);
            std::lock_guard lock(mutex);
            answers.push_back({body.at("id").get<std::int64_t>(), body.at("local_uuid").get<std::string>()});
            continue;
          }
          if (result->status == 503) {
            EXPECT_EQ(json::parse(result->body).at("detail"), "database_busy");
            EXPECT_TRUE(result->has_header("Retry-After"));
            continue;
          }
          EXPECT_EQ(result->status, 400) << result->body;
          // The refusal body must be exactly this JSON object, with no other fields.
          EXPECT_EQ(result->body, R"({"detail":"insufficient_stock"})");
          return;
        }
        ADD_FAILURE() << "a client was neither served nor refused";
      };
      std::vector<std::thread> clients;
      auto [first, first_port] = store.start();
      ASSERT_NE(first_port, 0);
      // In the selling shape, the first server's three clients start before the second server is
      // started. In the other shape, all six clients start only after both servers are up.
      if (shape.second_starts_while_selling) {
        for (int c = 0; c < 3; ++c) clients.emplace_back(sell_until_refused, first_port);
      }
      auto [second, second_port] = store.start();
      ASSERT_NE(second_port, 0);
      if (!shape.second_starts_while_selling) {
        for (int c = 0; c < 3; ++c) clients.emplace_back(sell_until_refused, first_port);
      }
      // Three clients always sell through the second server.
      for (int c = 0; c < 3; ++c) clients.emplace_back(sell_until_refused, second_port);
      for (auto& client : clients) client.join();
      first.terminate();
      second.terminate();
      first.wait(15s);
      second.wait(15s);

      // No id and no local_uuid may appear in two answers.
      std::set<std::int64_t> ids;
      std::set<std::string> uuids;
      for (const Answer& a : answers) {
        EXPECT_TRUE(ids.insert(a.id).second) << "sale id " << a.id << " answered twice";
        EXPECT_TRUE(uuids.insert(a.local_uuid).second) << "local_uuid " << a.local_uuid << " answered twice";
      }
      // Exactly the stock is answered 201, for example 150 sales in the second shape.
      EXPECT_EQ(answers.size(), static_cast<std::size_t>(shape.stock));
      auto s = store.db().session();
      // Each answered local_uuid must map to a stored sale with the same id.
      for (const Answer& a : answers) {
        EXPECT_EQ(s->scalar_int("SELECT id FROM sales WHERE local_uuid = ?", {a.local_uuid}), a.id)
            << "answered sale " << a.id << " (" << a.local_uuid << ") is not in the store";
      }
      // The detail lines for this round's product match the stock, one unit per line.
      EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sale_details WHERE product_id = ?", {product}), shape.stock);
      EXPECT_EQ(testing::stock_of(*s, product, store.store_id()), core::Decimal::from_int(0));
      if (!testing::central_database()) EXPECT_EQ(s->scalar_text("PRAGMA integrity_check"), "ok");
      // Ends this session's open transaction before the next round starts new servers.
      s->rollback();
    }
  }
}

// Two servers sell on one store while the second one starts on sums that a
// sale from an older program left stale, and so rebuilds them beside the
// first one's sales. Every answered sale is in the store under its own id,
// no answer is anything but a sale or a busy store, and afterwards the sums
// equal a rebuild from every sale and line.
TEST(SaleReliability, TwoServersSellingWhileOneRebuildsKeepTheDailySumsExact) {
  ProgramStore store;
  // Four clients make 12 sales each, 48 answered sales in all.
  constexpr int kSalesPerClient = 12;
  const std::int64_t first_product = store.stocked_product("SUMA1", "1000");
  const std::int64_t second_product = store.stocked_product("SUMA2", "1000");
  std::int64_t customer = 0;
  {
    auto s = store.db().session();
    // The seeded sale is dated 30 hours back and written with without_summary, so the daily sums
    // do not include it until a rebuild.
    testing::FigureRows rows(*s, store.store_id(), store.admin_id());
    customer = rows.customer("Cliente de siempre");
    rows.sale({.at = core::utc_now() - std::chrono::hours(30),
               .total = "12.50",
               .lines = {{first_product, "2", "12.50"}},
               .customer_id = customer,
               .without_summary = true});
    s->commit();
  }
  // Sales vary with n: the first product costs 1000 for even n and 1234.5 for odd n. The second
  // product's quantity is 1, 2 or 3 from n % 3, and the customer is set unless n is a multiple of
  // 3. For n = 4 that is 1000, quantity 2, with the customer.
  const auto sale_of = [&](int n) {
    json sale = store.one_unit_sale(first_product, n % 2 == 0 ? "1000" : "1234.5");
    sale["items"].push_back({{"product_id", second_product}, {"quantity", 1 + n % 3}, {"unit_price", "250"}});
    if (n % 3 != 0) sale["customer_id"] = customer;
    return sale;
  };
  std::mutex mutex;
  std::vector<std::int64_t> answered;
  // next gives every sale a distinct n from 0 to 47, shared across all four clients.
  std::atomic<int> next{0};
  auto sell = [&](int port) {
    for (int i = 0; i < kSalesPerClient; ++i) {
      const int n = next++;
      // A 503 is retried up to 20 times. The 21st answer must be 201, so a store that stays busy
      // fails the test.
      for (int attempt = 0;; ++attempt) {
        auto result = post_sale(port, store.bearer(), sale_of(n));
        // A failing ASSERT inside sell returns only from that client's lambda.
        ASSERT_TRUE(result) << "no answer";
        if (result->status == 503 && attempt < 20) {
          EXPECT_EQ(json::parse(result->body).at("detail"), "database_busy");
          continue;
        }
        ASSERT_EQ(result->status, 201) << result->body;
        std::lock_guard lock(mutex);
        answered.push_back(json::parse(result->body).at("id").get<std::int64_t>());
        break;
      }
    }
  };
  auto [first, first_port] = store.start();  // rebuilds the sums left stale above
  ASSERT_NE(first_port, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < 2; ++c) clients.emplace_back(sell, first_port);
  // Deleting every sales_summary_state row while the first server's clients sell is what makes the
  // second start rebuild the sums again.
  store.db().execute("DELETE FROM sales_summary_state");
  auto [second, second_port] = store.start();  // rebuilds them again while the first one sells
  ASSERT_NE(second_port, 0);
  for (int c = 0; c < 2; ++c) clients.emplace_back(sell, second_port);
  for (auto& client : clients) client.join();
  first.terminate();
  second.terminate();
  first.wait(15s);
  second.wait(15s);

  // Every one of the 48 sales must be answered.
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(4 * kSalesPerClient));
  EXPECT_EQ(std::set<std::int64_t>(answered.begin(), answered.end()).size(), answered.size()) << "an id given twice";
  auto s = store.db().session();
  for (const std::int64_t id : answered)
    EXPECT_EQ(s->scalar_int("SELECT COUNT(*) FROM sales WHERE id = ?", {id}), 1) << "answered sale " << id << " is missing";
  // Tickets summed over all days must be 1 + 48 = 49. The seeded sale, left out of the sums when
  // written, must be counted after the rebuilds.
  EXPECT_EQ(s->scalar_int("SELECT CAST(SUM(tickets) AS BIGINT) FROM sales_day_totals WHERE store_id = ?",
                          {store.store_id()}),
            1 + 4 * kSalesPerClient);
  // The stored sums are compared with sums rebuilt from every sale and line. Checking that kept is
  // not empty keeps the equality from passing on two empty results.
  const auto sums = testing::kept_and_rebuilt_summary(*s, store.store_id());
  EXPECT_FALSE(sums.kept.empty());
  EXPECT_EQ(sums.kept, sums.rebuilt);
}

}  // namespace
}  // namespace tikro::api
