// Writes that move money or stock, sent again with the same Idempotency-Key.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// The routes these tests post to; ApiStore is handed this function to set up its server.
void register_routes(Router& router) {
  register_sales_routes(router);
  register_customers_routes(router);
  register_cash_routes(router);
  register_inventory_routes(router);
}

// status 0 and an empty body mean the request got no response at all.
struct KeyedAnswer {
  int status = 0;
  std::string body;
  bool replayed = false;
};

class IdempotencyTest : public ::testing::Test {
 protected:
  // One product with 50 in stock at the test store, committed so that the server's own sessions
  // can see it.
  void SetUp() override {
    auto s = store_.db().session();
    product_ = testing::insert_product(*s, "AGUA");
    testing::insert_stock(*s, product_, store_.store_id(), "50");
    s->commit();
  }
  // Resets the clock so that the 25-hour shift in one test does not carry into others.
  void TearDown() override { core::set_clock_for_tests(std::nullopt); }

  // A new client per call; `who` defaults to the admin's bearer, and an empty key sends no
  // Idempotency-Key header.
  KeyedAnswer post(const std::string& path, const json& body, const std::string& key, const std::string& who = "") {
    httplib::Client client("127.0.0.1", store_.port());
    client.set_read_timeout(30);
    httplib::Headers headers{{"Authorization", who.empty() ? admin_ : who}};
    if (!key.empty()) headers.emplace("Idempotency-Key", key);
    auto result = client.Post(path, headers, body.dump(), "application/json");
    if (!result) return {};
    // Counts as replayed only when the header is exactly "true".
    return {result->status, result->body, result->get_header_value("Idempotent-Replayed") == "true"};
  }

  // A sale of `quantity` units of the product at 1000 each, with no tax.
  json sale(int quantity = 2) const {
    return {{"store_id", store_.store_id()},
            {"user_id", store_.admin_id()},
            {"tax_rate", 0},
            {"items", json::array({{{"product_id", product_}, {"quantity", quantity}, {"unit_price", "1000"}}})}};
  }
  std::int64_t sales() { return *store_.db().session()->scalar_int("SELECT COUNT(*) FROM sales"); }
  core::Decimal stock() { return testing::stock_of(*store_.db().session(), product_, store_.store_id()); }

  // store_ is declared first, so it is built before admin_ and operator_, which read its ids.
  testing::ApiStore store_{register_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  std::int64_t product_ = 0;
};

TEST_F(IdempotencyTest, ARepeatedSaleGetsTheFirstAnswerAndSellsOnce) {
  const KeyedAnswer first = post("/api/sales", sale(), "venta-0001-abc");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_FALSE(first.replayed);
  const KeyedAnswer again = post("/api/sales", sale(), "venta-0001-abc");
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, first.body);
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(sales(), 1);
  // 50 - 2 = 48: the replay took no stock.
  EXPECT_EQ(stock(), core::Decimal::from_int(48));
  // Another key is another sale; no key at all is never remembered.
  EXPECT_EQ(post("/api/sales", sale(), "venta-0002-abc").status, 201);
  EXPECT_EQ(post("/api/sales", sale(), "").status, 201);
  EXPECT_EQ(post("/api/sales", sale(), "").status, 201);
  // 1 keyed sale, 1 with another key, and 2 without a key: 4 sales.
  EXPECT_EQ(sales(), 4);
}

TEST_F(IdempotencyTest, TheSameKeyWithAnotherBodyIsRefusedAndBadKeysAreRefused) {
  ASSERT_EQ(post("/api/sales", sale(1), "clave-unica-1").status, 201);
  // The same key with quantity 3 instead of 1 is refused rather than replayed.
  const KeyedAnswer other = post("/api/sales", sale(3), "clave-unica-1");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body, R"({"detail":"idempotency_key_reused"})");
  struct Case {
    const char* name;
    std::string key;
  };
  const Case cases[] = {
      {"seven characters", "1234567"},
      {"129 characters", std::string(129, 'k')},
      {"a blank inside", "clave con espacio"},
      {"not ASCII", "clave-\xc3\xb1-larga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyedAnswer answer = post("/api/sales", sale(1), c.key);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"detail":"idempotency_key_invalid"})");
  }
  // None of the bad keys produced a sale; only the first sale of 1 unit took stock, 50 - 1 = 49.
  EXPECT_EQ(sales(), 1);
  EXPECT_EQ(stock(), core::Decimal::from_int(49));
}

TEST_F(IdempotencyTest, ARefusedRequestKeepsNothingSoItsKeyCanBeUsedAgain) {
  // 80 units exceed the 50 in stock. After stock is raised to 150, the same key is handled as a
  // new request.
  const KeyedAnswer refused = post("/api/sales", sale(80), "falta-stock-1");
  EXPECT_EQ(refused.status, 400) << refused.body;
  store_.db().execute("UPDATE inventory SET quantity = 150 WHERE product_id = ?", {product_});
  const KeyedAnswer sold = post("/api/sales", sale(80), "falta-stock-1");
  EXPECT_EQ(sold.status, 201) << sold.body;
  EXPECT_FALSE(sold.replayed);
  EXPECT_EQ(sales(), 1);
}

TEST_F(IdempotencyTest, KeysBelongToTheirUserAndLastADay) {
  ASSERT_EQ(post("/api/sales", sale(1), "clave-compartida").status, 201);
  // The operator's request with the same key is the operator's own.
  const KeyedAnswer theirs = post("/api/sales", sale(1), "clave-compartida", operator_);
  EXPECT_EQ(theirs.status, 201);
  EXPECT_FALSE(theirs.replayed);
  EXPECT_EQ(sales(), 2);
  // Moves the clock 25 hours ahead, past the one-day life of a key.
  core::set_clock_for_tests(core::utc_now() + std::chrono::hours(25));
  const KeyedAnswer later =
      post("/api/sales", sale(1), "clave-compartida", testing::ApiStore::bearer(store_.admin_id()));
  EXPECT_EQ(later.status, 201);
  EXPECT_FALSE(later.replayed);
  EXPECT_EQ(sales(), 3);
}

TEST_F(IdempotencyTest, ConcurrentRequestsWithOneKeyMakeOneSale) {
  constexpr int kClients = 8;
  std::mutex mutex;
  std::vector<KeyedAnswer> answers;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      KeyedAnswer answer = post("/api/sales", sale(1), "una-sola-venta");
      // A busy store asks for a retry with the same key.
      while (answer.status == 503) answer = post("/api/sales", sale(1), "una-sola-venta");
      std::lock_guard lock(mutex);
      answers.push_back(answer);
    });
  }
  for (auto& client : clients) client.join();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kClients));
  int fresh = 0;
  for (const KeyedAnswer& a : answers) {
    EXPECT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.body, answers.front().body);
    if (!a.replayed) ++fresh;
  }
  // Exactly one request made the sale; the other seven got the same body as replays.
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(sales(), 1);
  EXPECT_EQ(stock(), core::Decimal::from_int(49));
}

// Each money- or stock-moving endpoint, sent twice with one key, acts once.
TEST_F(IdempotencyTest, EveryMoneyAndStockEndpointActsOncePerKey) {
  const json customer = json::parse(
      post("/api/customers", {{"full_name", "Marta Gomez"}}, "").body);
  const std::int64_t customer_id = customer.at("id");
  // A 9000 credit sale and a matching customer balance give the payment case a debt to reduce.
  store_.db().execute(
      "INSERT INTO sales (local_uuid, store_id, user_id, customer_id, subtotal, total, credit_balance,"
      " credit_due_date, payment_method, created_at, updated_at)"
      " VALUES ('deuda', ?, ?, ?, 9000, 9000, 9000, '2099-01-01', 'credit', '2026-01-01 10:00:00',"
      " '2026-01-01 10:00:00')",
      {store_.store_id(), store_.admin_id(), customer_id});
  store_.db().execute("UPDATE customers SET credit_balance = 9000 WHERE id = ?", {customer_id});
  // The register is opened under its own key; its id is used by the movement and close cases.
  const KeyedAnswer opened = post("/api/cash/open",
                             {{"store_id", store_.store_id()}, {"user_id", store_.admin_id()}, {"opening_amount", "0"}},
                             "abrir-caja-1");
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::int64_t register_id = json::parse(opened.body).at("id");
  struct Case {
    std::string path;
    json body;
    std::string check_sql;  // one number that the request changes once
  };
  const Case cases[] = {
      {"/api/customers/" + std::to_string(customer_id) + "/payments", {{"amount", "1000"}},
       "SELECT CAST(credit_balance AS INTEGER) FROM customers WHERE id = " + std::to_string(customer_id)},
      {"/api/cash/movements",
       {{"store_id", store_.store_id()},
        {"cash_register_id", register_id},
        {"user_id", store_.admin_id()},
        {"movement_type", "ingreso"},
        {"reason", "Base"},
        {"amount", "5000"}},
       "SELECT COUNT(*) FROM cash_movements"},
      {"/api/inventory/adjust",
       {{"product_id", product_}, {"store_id", store_.store_id()}, {"quantity", "3"}, {"reason", "Conteo"}},
       "SELECT CAST(quantity AS INTEGER) FROM inventory WHERE product_id = " + std::to_string(product_)},
      {"/api/cash/" + std::to_string(register_id) + "/close", {{"counted_total", "5000"}},
       "SELECT COUNT(*) FROM cash_closures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case's number must change after the first request and stay put after the replay; the
    // key is built from the path, so the cases do not share keys.
    const auto before = store_.db().session()->scalar_int(c.check_sql);
    const KeyedAnswer first = post(c.path, c.body, "clave-" + c.path);
    ASSERT_GE(first.status, 200) << first.body;
    ASSERT_LT(first.status, 300) << first.body;
    const auto after_first = store_.db().session()->scalar_int(c.check_sql);
    EXPECT_NE(after_first, before);
    const KeyedAnswer again = post(c.path, c.body, "clave-" + c.path);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.body, first.body);
    EXPECT_TRUE(again.replayed);
    EXPECT_EQ(store_.db().session()->scalar_int(c.check_sql), after_first);
  }
}

}  // namespace
}  // namespace tikro::api
