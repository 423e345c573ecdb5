// Refunds through POST /api/sales/{sale_id}/refund on a throw-away store,
// against sales made by the real sales endpoint.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/store_manager.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using Answer = testing::JsonAnswer;

// The test store serves the sales routes and the cash routes together.
void register_refund_test_routes(Router& router) {
  register_sales_routes(router);
  register_cash_routes(router);
}

// Each test gets a store manager, whose code every refund sends, and two products, `water_` and
// `soda_`, with 50 units each.
class RefundRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::insert_store_manager(store_.db(), store_.store_id());
    auto s = store_.db().session();
    water_ = testing::insert_product(*s, "AGUA");
    testing::insert_stock(*s, water_, store_.store_id(), "50");
    soda_ = testing::insert_product(*s, "GASEOSA");
    testing::insert_stock(*s, soda_, store_.store_id(), "50");
    s->commit();
  }

  static json item(std::int64_t product, int quantity, const std::string& price) {
    return {{"product_id", product}, {"quantity", quantity}, {"unit_price", price}};
  }

  // A sale through the sales endpoint, as the administrator; its answer.
  json sell(const json& items, json extra = json::object()) {
    // `update` merges `extra` over these defaults, so {"tax_rate": "0.19"} replaces the 0 and
    // payment fields can be added.
    json request{{"store_id", store_.store_id()}, {"user_id", store_.admin_id()}, {"tax_rate", 0}, {"items", items}};
    request.update(extra);
    Answer a = testing::json_answer(store_.post("/api/sales", admin_, request.dump()), true);
    // This is EXPECT rather than ASSERT because gtest's ASSERT returns void, which a function
    // returning json can't do.
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body;
  }
  static std::vector<std::int64_t> line_ids(const json& sale) {
    std::vector<std::int64_t> ids;
    // The ids follow the order of the sale's `details`, and the tests index them in the order the
    // items were sent.
    for (const auto& line : sale.at("details")) ids.push_back(line.at("id"));
    return ids;
  }

  // When `detail_ids` is null, the whole sale is refunded. An empty `who` sends the operator's
  // token. `extra` overrides fields, for example {"admin_code": null}.
  Answer refund(std::int64_t sale_id, json detail_ids, const std::string& who = "", json extra = json::object()) {
    json body{{"reason", "Producto vencido"}, {"detail_ids", detail_ids}, {"admin_code", testing::store_manager_code()}};
    body.update(extra);
    return testing::json_answer(
        store_.post("/api/sales/" + std::to_string(sale_id) + "/refund", who.empty() ? operator_ : who, body.dump()),
        true);
  }

  core::Decimal stock(std::int64_t product) {
    return testing::stock_of(*store_.db().session(), product, store_.store_id());
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    // The optional is dereferenced unchecked, so callers pass queries that always yield one row,
    // such as COUNT(*).
    return *store_.db().session()->scalar_int(sql, params);
  }
  std::optional<std::string> text(const std::string& sql, const db::Params& params = {}) {
    return store_.db().session()->scalar_text(sql, params);
  }

  testing::ApiStore store_{register_refund_test_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  std::int64_t water_ = 0, soda_ = 0;
};

TEST_F(RefundRoutesTest, RefundingOneLineThenTheOtherRefundsTheSaleAndEachLineOnce) {
  // Water: 3 × 1000 = 3000. Soda: 2 × 2500 = 5000. Selling them takes water from 50 down to 47.
  const json sale = sell(json::array({item(water_, 3, "1000"), item(soda_, 2, "2500")}));
  const std::int64_t sale_id = sale.at("id");
  const auto lines = line_ids(sale);
  EXPECT_EQ(stock(water_), core::Decimal::from_int(47));

  Answer first = refund(sale_id, {lines[0]});
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body.at("sale_id"), sale_id);
  EXPECT_EQ(first.body.at("status"), "partially_refunded");
  EXPECT_EQ(first.body.at("amount"), "3000.00");
  EXPECT_EQ(stock(water_), core::Decimal::from_int(50)) << "the refunded line's goods are back";
  EXPECT_EQ(stock(soda_), core::Decimal::from_int(48)) << "the other line's goods stay sold";
  EXPECT_EQ(text("SELECT reason FROM inventory_movements WHERE movement_type = 'return' AND sale_id = ?", {sale_id}),
            "Producto vencido");

  // The history marks the refunded line only.
  Answer history = testing::json_answer(
      store_.get("/api/sales/history?store_id=" + std::to_string(store_.store_id()), admin_), true);
  ASSERT_EQ(history.status, 200);
  ASSERT_EQ(history.body.size(), 1u);
  EXPECT_EQ(history.body[0].at("status"), "partially_refunded");
  EXPECT_EQ(history.body[0].at("details")[0].at("refunded"), true);
  EXPECT_EQ(history.body[0].at("details")[1].at("refunded"), false);

  // Every line again, or the first one again: refused, nothing changes.
  for (const json& ids : {json(nullptr), json::array(), json::array({lines[0]})}) {
    SCOPED_TRACE(ids.dump());
    Answer again = refund(sale_id, ids);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body.at("detail"), "Uno o mas productos ya fueron devueltos");
  }
  EXPECT_EQ(stock(water_), core::Decimal::from_int(50));
  EXPECT_EQ(stock(soda_), core::Decimal::from_int(48));

  // The administrator's token is used here so the newest audit row, read below, names the
  // administrator. The doubled id gives 5000 and not 10000.
  Answer second = refund(sale_id, {lines[1], lines[1]}, admin_);  // a repeated id counts once
  ASSERT_EQ(second.status, 200) << second.body.dump();
  EXPECT_EQ(second.body.at("status"), "refunded");
  EXPECT_EQ(second.body.at("amount"), "5000.00");
  EXPECT_EQ(stock(soda_), core::Decimal::from_int(50));
  for (const auto line : lines) {
    Answer again = refund(sale_id, {line});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body.at("detail"), "Uno o mas productos ya fueron devueltos");
  }

  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refunds WHERE sale_id = ?", {sale_id}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refund_details"), 2);
  auto s = store_.db().session();
  // ORDER BY id DESC picks the newest `sale.refund` row, the one for the second refund.
  auto audit = s->query_one(
      "SELECT user_id, store_id, entity_type, entity_id, metadata_json FROM audit_logs WHERE action = 'sale.refund' "
      "ORDER BY id DESC");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->optional_int("user_id"), store_.admin_id());
  EXPECT_EQ(audit->optional_int("store_id"), store_.store_id());
  EXPECT_EQ(audit->get_text("entity_type"), "sale");
  EXPECT_EQ(audit->get_text("entity_id"), std::to_string(sale_id));
  EXPECT_EQ(json::parse(audit->get_text("metadata_json")),
            (json{{"reason", "Producto vencido"}, {"amount", "5000.00"}, {"detail_ids", {lines[1]}}}));
}

TEST_F(RefundRoutesTest, AWholeRefundWithoutIdsTakesEveryLine) {
  const json sale = sell(json::array({item(water_, 1, "1000"), item(soda_, 1, "1000")}));
  Answer whole = refund(sale.at("id"), nullptr);
  ASSERT_EQ(whole.status, 200) << whole.body.dump();
  EXPECT_EQ(whole.body.at("status"), "refunded");
  EXPECT_EQ(whole.body.at("amount"), "2000.00");
  EXPECT_EQ(stock(water_), core::Decimal::from_int(50));
  EXPECT_EQ(stock(soda_), core::Decimal::from_int(50));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refund_details"), 2);
}

// The amount is what the customer paid for the lines: tax and the general
// discount are spread over them, and a sale's refunds add up to its total.
TEST_F(RefundRoutesTest, RefundAmountsAreTheLinesShareOfWhatWasPaid) {
  struct Case {
    const char* name;
    std::vector<std::string> prices;  // one unit of `water_` per line
    json extra;                       // tax and discount of the sale
    const char* total;
    std::vector<std::vector<std::size_t>> refunds;  // line positions, refund by refund
    std::vector<const char*> amounts;
  };
  const json discount{{"general_discount", "500"}, {"discount_reason", "Cliente frecuente"}};
  // The cases run in turn on one fixture, each with a new sale of `water_` units.
  const std::vector<Case> cases{
      {"a whole sale with 19 % tax refunds what was paid",
       {"1000", "2000"}, {{"tax_rate", "0.19"}}, "3570.00", {{0, 1}}, {"3570.00"}},
      {"tax spread over two refunds", {"1000", "2000"}, {{"tax_rate", "0.19"}}, "3570.00", {{0}, {1}},
       {"1190.00", "2380.00"}},
      {"a general discount is not refunded", {"3000", "2000"}, discount, "4500.00", {{0}, {1}},
       {"2700.00", "1800.00"}},
      {"three parts rounded to whole pesos add up to the total",
       {"1000", "1000", "1000"},
       {{"tax_rate", "0.19"}, {"general_discount", "100"}, {"discount_reason", "Redondeo"}},
       "3470.00",
       {{0}, {1}, {2}},
       {"1157.00", "1157.00", "1156.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json items = json::array();
    for (const auto& price : c.prices) items.push_back(item(water_, 1, price));
    const json sale = sell(items, c.extra);
    ASSERT_EQ(sale.at("total"), c.total);
    const auto lines = line_ids(sale);
    core::Decimal refunded;
    for (std::size_t r = 0; r < c.refunds.size(); ++r) {
      json ids = json::array();
      for (std::size_t position : c.refunds[r]) ids.push_back(lines[position]);
      Answer a = refund(sale.at("id"), ids);
      ASSERT_EQ(a.status, 200) << a.body.dump();
      EXPECT_EQ(a.body.at("amount"), c.amounts[r]) << "refund " << r + 1;
      refunded += core::Decimal::from_string(a.body.at("amount").get<std::string>());
    }
    // Whatever the rounding, the refunds of one sale must add up exactly to its total.
    EXPECT_EQ(refunded, core::Decimal::from_string(c.total));
  }
}

TEST_F(RefundRoutesTest, ACreditSaleOwesLessWithEachRefundAndNothingOnceRefundedWhole) {
  std::int64_t customer = 0;
  {
    auto s = store_.db().session();
    const core::UtcTime now = core::utc_now();
    // The customer starts owing 0, so its balance afterwards reflects only this sale.
    customer = *s->scalar_int(
        "INSERT INTO customers (store_id, full_name, status, credit_balance, has_discount, discount_percentage, "
        "discount_min_monthly_sales, created_at, updated_at) "
        "VALUES (?, 'Marta Gomez', 'activo', 0, FALSE, 0, 0, ?, ?) RETURNING id",
        {store_.store_id(), now, now});
    s->commit();
  }
  // A credit sale is sent with a customer, a due date and the manager's code. Its lines are 5000 +
  // 2500 + 2500 = 10000.
  const json sale = sell(json::array({item(water_, 1, "5000"), item(soda_, 1, "2500"), item(soda_, 1, "2500")}),
                         {{"payment_method", "credit"},
                          {"customer_id", customer},
                          {"credit_due_date", "2099-01-31"},
                          {"admin_code", testing::store_manager_code()}});
  ASSERT_EQ(sale.at("credit_balance"), "10000.00");
  const auto lines = line_ids(sale);
  // After each refund: what the sale and its customer still owe.
  const std::vector<std::pair<std::int64_t, std::int64_t>> steps{
      {lines[0], 5000},  // half the sale: half the debt
      {lines[1], 2500},  // half of what was left unrefunded: half of what was still owed
      {lines[2], 0},     // the rest clears the debt
  };
  for (const auto& [line, owed] : steps) {
    SCOPED_TRACE("after refunding line " + std::to_string(line));
    ASSERT_EQ(refund(sale.at("id"), {line}).status, 200);
    auto s = store_.db().session();
    EXPECT_EQ(s->scalar_decimal("SELECT credit_balance FROM sales WHERE id = ?", 2, {sale.at("id").get<std::int64_t>()}),
              core::Decimal::from_int(owed));
    EXPECT_EQ(s->scalar_decimal("SELECT credit_balance FROM customers WHERE id = ?", 2, {customer}),
              core::Decimal::from_int(owed));
  }
}

TEST_F(RefundRoutesTest, ALotProductComesBackAsUnassignedStock) {
  std::int64_t cheese = 0, lot = 0;
  {
    auto s = store_.db().session();
    // The lot is given all 5 units the product has in stock.
    cheese = testing::insert_product(*s, "QUESO", "UND", true);
    testing::insert_stock(*s, cheese, store_.store_id(), "5");
    lot = testing::insert_lot(*s, cheese, store_.store_id(), "2027-03-31", "L-1", "5");
    s->commit();
  }
  const json sale = sell(json::array({item(cheese, 2, "4000")}));
  // Selling 2 takes them out of the lot: 5 − 2 = 3.
  EXPECT_EQ(testing::lot_quantity(*store_.db().session(), lot), core::Decimal::from_int(3));
  ASSERT_EQ(refund(sale.at("id"), nullptr).status, 200);
  EXPECT_EQ(stock(cheese), core::Decimal::from_int(5));
  EXPECT_EQ(testing::lot_quantity(*store_.db().session(), lot), core::Decimal::from_int(3))
      << "the lot keeps what it had; the units came back in no lot";
  auto s = store_.db().session();
  auto movement = s->query_one(
      "SELECT quantity, expiration_date FROM inventory_movements WHERE movement_type = 'return' AND product_id = ?",
      {cheese});
  ASSERT_TRUE(movement);
  EXPECT_EQ(movement->get_decimal("quantity", 3), core::Decimal::from_int(2));
  // With no expiration date on the return movement, the returned units are tied to no lot.
  EXPECT_FALSE(movement->optional_text("expiration_date"));
}

TEST_F(RefundRoutesTest, RefusalsChangeNothing) {
  const json sale = sell(json::array({item(water_, 1, "1000"), item(soda_, 1, "1000")}));
  const std::int64_t sale_id = sale.at("id");
  const json other = sell(json::array({item(water_, 1, "1000")}));
  const std::int64_t other_line = line_ids(other)[0];

  // A sale with a refund kept from older data, without lines.
  const json legacy = sell(json::array({item(water_, 1, "1000")}));
  {
    auto s = store_.db().session();
    const core::UtcTime now = core::utc_now();
    s->execute(
        "INSERT INTO sale_refunds (sale_id, store_id, user_id, amount, reason, created_at, updated_at) "
        "VALUES (?, ?, ?, 1000, 'Devolucion antigua', ?, ?)",
        {legacy.at("id").get<std::int64_t>(), store_.store_id(), store_.admin_id(), now, now});
    s->commit();
  }
  // A line that a venue round served.
  const json served = sell(json::array({item(water_, 1, "1000")}));
  {
    auto s = store_.db().session();
    const std::int64_t table = testing::insert_venue_table(*s, store_.store_id(), "Mesa 1");
    const std::int64_t account = testing::insert_table_account(*s, store_.store_id(), table, store_.admin_id(), "closed");
    const std::int64_t round = *s->scalar_int(
        "INSERT INTO entertainment_rounds (account_id, number, request_id, request_hash, user_id, user_name, "
        "created_at, items) VALUES (?, 1, 'r-1', 'h', ?, 'Ana', ?, '[]') RETURNING id",
        {account, store_.admin_id(), core::utc_now()});
    // Linking the sale's line to a round through `round_sale_items` is what marks it as served.
    s->execute("INSERT INTO round_sale_items (sale_detail_id, round_id, item_index) VALUES (?, ?, 0)",
               {line_ids(served)[0], round});
    s->commit();
  }

  struct Case {
    const char* name;
    std::int64_t sale_id;
    json detail_ids;
    json extra;
    int status;
    json detail;  // null: a validation answer
  };
  // These cases share `sale_id`, so the list depends on each refusal changing nothing: one that
  // went through would make later cases meet a refunded sale.
  const std::vector<Case> cases{
      {"unknown sale", 999999, nullptr, json::object(), 404, "Venta no encontrada"},
      {"a line of another sale", sale_id, {other_line}, json::object(), 400, "Productos de devolucion invalidos"},
      {"one line of the sale and one of another", sale_id, {line_ids(sale)[0], other_line}, json::object(), 400,
       "Productos de devolucion invalidos"},
      {"a wrong administrator's code", sale_id, nullptr, {{"admin_code", "00000000"}}, 401, "admin_2fa_invalid"},
      {"a sale refunded whole by older data", legacy.at("id"), nullptr, json::object(), 409,
       "La venta ya fue devuelta"},
      {"a line served in a venue round", served.at("id"), nullptr, json::object(), 409,
       "Los productos servidos en rondas de mesa todavia no se pueden devolver."},
      {"a reason of two characters", sale_id, nullptr, {{"reason", "no"}}, 422, nullptr},
      {"a code of seven characters", sale_id, nullptr, {{"admin_code", "1234567"}}, 422, nullptr},
      {"no code", sale_id, nullptr, {{"admin_code", nullptr}}, 422, nullptr},
  };
  // The count is taken after the setup sales, so only changes made by the refusals would show.
  const core::Decimal water_before = stock(water_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = refund(c.sale_id, c.detail_ids, "", c.extra);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    if (!c.detail.is_null()) {
      EXPECT_EQ(a.body.at("detail"), c.detail);
    }
  }
  EXPECT_EQ(stock(water_), water_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refunds"), 1) << "only the older data's refund";
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movements WHERE movement_type = 'return'"), 0);
  // No refused request may move any sale off `pending`.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE sync_status <> 'pending'"), 0);
}

// Two refunds of one line at once: one wins, every other is told the line
// was refunded, and the goods come back once.
TEST_F(RefundRoutesTest, ConcurrentRefundsOfOneLineRefundItOnce) {
  const json sale = sell(json::array({item(water_, 4, "1000"), item(soda_, 1, "1000")}));
  const std::int64_t sale_id = sale.at("id");
  const std::int64_t line = line_ids(sale)[0];
  constexpr int kClients = 4;
  struct Reply {
    int status = 0;
    json body;
  };
  std::mutex mutex;
  std::vector<Reply> replies;
  std::vector<std::thread> clients;
  const std::string code = testing::store_manager_code();
  for (int c = 0; c < kClients; ++c) {
    // `c` is captured by value because the loop variable changes. The rest is captured by
    // reference, which holds because every thread is joined before the test ends.
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", store_.port());
      client.set_read_timeout(60);
      const json body{{"reason", "Devolucion simultanea"}, {"detail_ids", {line}}, {"admin_code", code}};
      // Odd clients use the administrator and even ones the operator. Each sends its own
      // Idempotency-Key, so no reply is a replay and every request is a real attempt.
      const httplib::Headers headers{{"Authorization", c % 2 ? admin_ : operator_},
                                     {"Idempotency-Key", "devolucion-" + std::to_string(c)}};
      auto result =
          client.Post("/api/sales/" + std::to_string(sale_id) + "/refund", headers, body.dump(), "application/json");
      Reply reply;
      // Parsing with exceptions off gives a discarded value on a bad body instead of throwing
      // inside the thread. A request that failed keeps status 0 and fails the 409 check.
      if (result) reply = {result->status, json::parse(result->body, nullptr, false)};
      std::lock_guard lock(mutex);
      replies.push_back(reply);
    });
  }
  for (auto& client : clients) client.join();

  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kClients));
  std::vector<std::int64_t> won;
  for (const Reply& reply : replies) {
    if (reply.status == 200) {
      EXPECT_EQ(reply.body.at("status"), "partially_refunded");
      EXPECT_EQ(reply.body.at("amount"), "4000.00");
      // A winner's `id` is the refund's id; the checks below tie it to this sale and to the line.
      won.push_back(reply.body.at("id"));
    } else {
      EXPECT_EQ(reply.status, 409) << reply.body.dump();
      EXPECT_EQ(reply.body.value("detail", json()), "Uno o mas productos ya fueron devueltos");
    }
  }
  ASSERT_EQ(won.size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refunds WHERE id = ? AND sale_id = ?", {won[0], sale_id}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refunds"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refund_details WHERE refund_id = ? AND sale_detail_id = ?",
                  {won[0], line}),
            1);
  // One return movement and water back at 50 show the 4 units came back once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movements WHERE movement_type = 'return'"), 1);
  EXPECT_EQ(stock(water_), core::Decimal::from_int(50));
}

TEST_F(RefundRoutesTest, ARefundSentAgainWithItsKeyIsAnsweredOnceAndActsOnce) {
  const json sale = sell(json::array({item(water_, 2, "1000"), item(soda_, 1, "1000")}));
  const std::string path = "/api/sales/" + std::to_string(sale.at("id").get<std::int64_t>()) + "/refund";
  const json body{{"reason", "Cliente arrepentido"}, {"detail_ids", {line_ids(sale)[0]}}, {"admin_code", testing::store_manager_code()}};
  // One client sends both requests one after the other, with the same key and body.
  httplib::Client client("127.0.0.1", store_.port());
  const httplib::Headers headers{{"Authorization", operator_}, {"Idempotency-Key", "devolucion-unica-1"}};
  auto first = client.Post(path, headers, body.dump(), "application/json");
  auto again = client.Post(path, headers, body.dump(), "application/json");
  ASSERT_TRUE(first && again);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(again->status, 200) << again->body;
  // The replay returns the first answer byte for byte and is marked by the header, while the
  // refund count and the stock show the refund happened once.
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(again->get_header_value("Idempotent-Replayed"), "true");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_refunds"), 1);
  EXPECT_EQ(stock(water_), core::Decimal::from_int(50));
}

}  // namespace
}  // namespace tikro::api
