// Cash registers under /api/cash through real HTTP on a throw-away store,
// with sales, refunds and card-payment orders seeded as rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/core/json_reader.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/sale_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

using Answer = testing::JsonAnswer;

// Each test gets a fresh ApiStore built with register_cash_routes, so rows seeded in one test
// never reach another. store_ is declared before admin_ and operator_ because members initialise
// in declaration order, and both bearer headers read ids from the store.
class CashRoutesTest : public ::testing::Test {
 protected:
  // Every request helper passes its HTTP result through json_answer, so tests compare a status
  // code and a parsed JSON body rather than raw text.
  static Answer answer_of(const httplib::Result& result) { return testing::json_answer(result, true); }
  Answer get(const std::string& path, const std::string& who) { return answer_of(store_.get(path, who)); }
  Answer post(const std::string& path, const std::string& who, const json& body) {
    return answer_of(store_.post(path, who, body.dump()));
  }

  // Query string naming the fixture's store; the status and closures GET routes take the store
  // from it.
  std::string store_query() const { return "store_id=" + std::to_string(store_.store_id()); }

  // Opens a register of the store for `holder`, as `who`; returns its id.
  std::int64_t open(const std::string& who, std::int64_t holder, const std::string& amount) {
    Answer a = post("/api/cash/open", who,
                    {{"store_id", store_.store_id()}, {"user_id", holder}, {"opening_amount", amount}});
    // EXPECT rather than ASSERT, because a fatal assertion cannot return a value from a non-void
    // helper; a refused open still lets the test run on.
    EXPECT_EQ(a.status, 201) << a.body.dump();
    // value() with a default of 0 keeps a refused open, whose body has no id, from throwing inside
    // the helper.
    return a.body.value("id", std::int64_t{0});
  }
  // A store_id or user_id of 0 means "use the fixture's store or operator", so no test can send a
  // literal 0 through this helper. The fixed reason is long enough to pass validation, whereas the
  // one-letter reason in BodiesOutsideTheRecordsAreRefused is refused.
  Answer movement(const std::string& who, std::int64_t register_id, const std::string& type, const std::string& amount,
                  std::int64_t user_id = 0, std::int64_t store_id = 0) {
    return post("/api/cash/movements", who,
                {{"store_id", store_id ? store_id : store_.store_id()},
                 {"cash_register_id", register_id},
                 {"user_id", user_id ? user_id : store_.operator_id()},
                 {"movement_type", type},
                 {"reason", "Cambio para la caja"},
                 {"amount", amount}});
  }
  // The body is sent as given; tests choose counted_total, base_leave_amount and counted_breakdown
  // per case.
  Answer close(const std::string& who, std::int64_t register_id, json body) {
    return post("/api/cash/" + std::to_string(register_id) + "/close", who, body);
  }

  // A sale of the store on the register; returns its id.
  std::int64_t sale(std::int64_t register_id, const std::string& total, const std::string& cash,
                    const std::string& transfer = "0") {
    // Sales are written straight into the database, not sent through the API, so these tests
    // control total and payment split exactly.
    auto s = store_.db().session();
    // No detail lines are given, so the sale carries only its totals; transfer_received defaults
    // to "0". A sale of total 30000 with cash "20000" and transfer "10000" is a mixed payment.
    const auto id = testing::insert_sale(*s, {.store_id = store_.store_id(),
                                              .user_id = store_.operator_id(),
                                              .cash_register_id = register_id,
                                              .total = total,
                                              .cash_received = cash,
                                              .transfer_received = transfer,
                                              .lines = {}})
                        .id;
    // Committing before returning lets the server's own session see the sale on the next HTTP
    // call.
    s->commit();
    return id;
  }
  // Seeds a refund of `amount` on an existing sale, recorded under the administrator's id, and
  // commits it so the routes include it.
  void refund(std::int64_t sale_id, const std::string& amount) {
    auto s = store_.db().session();
    testing::insert_refund(*s, sale_id, store_.admin_id(), amount, {});
    s->commit();
  }

  // Runs on a read-only session and dereferences the result, so the query must yield a non-null
  // integer; the register-count and max(id) checks rely on at least one matching row.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    db::Session s(store_.db().engine(), db::Intent::kRead);
    return *s.scalar_int(sql, params);
  }
  // Unlike count, returns the optional as is, so a test can compare it to a string or dereference
  // it for JSON.
  std::optional<std::string> text(const std::string& sql, const db::Params& params = {}) {
    db::Session s(store_.db().engine(), db::Intent::kRead);
    return s.scalar_text(sql, params);
  }

  // A second store with an operator of its own.
  std::pair<std::int64_t, std::string> other_store() {
    // Builds a second store with an operator bound to it, so tests can cross store boundaries.
    // Only a stores row and a user are created, no register.
    auto s = store_.db().session();
    const core::UtcTime now = core::utc_now();
    // RETURNING id hands back the new store's key in the same statement, which the user then
    // points at.
    const std::int64_t store = *s->scalar_int(
        "INSERT INTO stores (name, code, is_active, created_at, updated_at) VALUES ('Sucursal Norte', 'NORTE', TRUE, "
        "?, ?) RETURNING id",
        {now, now});
    s->commit();
    // The sample user gets only the operator role, and its store_id binds it to the new store
    // instead of the fixture's.
    auto user = security::testing::sample_user("cajero_norte", {"operator"});
    user.store_id = store;
    // Returns the new store's id and a bearer header for the inserted user.
    return {store, testing::ApiStore::bearer(store_.db().insert_signed(user))};
  }

  // Must stay the first member: admin_ and operator_ below read its ids while they are
  // initialised.
  testing::ApiStore store_{register_cash_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
};

// Walks one register from opening through sales, manual movements, closing, summary and the
// closures list, checking each figure against a total worked out by hand.
TEST_F(CashRoutesTest, ADayAtTheCounterEndsWithTheHandComputedCash) {
  // The operator names the administrator as holder and sends a name; the assertions below show the
  // route keeps the operator as holder and the default name.
  Answer opened = post("/api/cash/open", operator_,
                       {{"store_id", store_.store_id()},
                        {"user_id", store_.admin_id()},
                        {"name", "Caja 2"},
                        {"opening_amount", "100000"},
                        {"observations", "Turno de la mañana"}});
  ASSERT_EQ(opened.status, 201) << opened.body.dump();
  const std::int64_t reg = opened.body.at("id");
  EXPECT_EQ(opened.body.at("name"), "Caja principal") << "the name sent is ignored";
  EXPECT_EQ(opened.body.at("user_id"), store_.operator_id()) << "an operator opens for itself";
  // Amounts come back as strings with two decimals, here "100000" becoming "100000.00".
  EXPECT_EQ(opened.body.at("opening_amount"), "100000.00");
  EXPECT_EQ(opened.body.at("closing_amount"), nullptr);
  EXPECT_EQ(opened.body.at("status"), "open");
  EXPECT_EQ(opened.body.at("observations"), "Turno de la mañana");
  EXPECT_TRUE(opened.body.at("opened_at").is_string());

  // Cash parts of these three sales are 50000, 20000 and 0, which give sales_cash 70000 below.
  sale(reg, "50000", "50000");
  sale(reg, "30000", "20000", "10000");  // mixed
  sale(reg, "25000", "0");               // on credit: adds nothing
  ASSERT_EQ(movement(operator_, reg, "ingreso", "10000").status, 201);
  Answer out = movement(operator_, reg, "salida", "5000.50");
  ASSERT_EQ(out.status, 201) << out.body.dump();
  EXPECT_EQ(out.body.at("amount"), "5000.50");
  // A new movement reports sync_status "pending".
  EXPECT_EQ(out.body.at("sync_status"), "pending");

  Answer status = get("/api/cash/status?" + store_query(), operator_);
  ASSERT_EQ(status.status, 200) << status.body.dump();
  EXPECT_EQ(status.body.at("register").at("id"), reg);
  // By hand: 100,000 + 50,000 + 20,000 (cash part of the mixed sale) + 10,000 - 5,000.50.
  EXPECT_EQ(status.body.at("sales_cash"), "70000.00");
  EXPECT_EQ(status.body.at("sales_transfer"), "10000.00");
  EXPECT_EQ(status.body.at("sales_card"), "0.00");
  EXPECT_EQ(status.body.at("manual_in"), "10000.00");
  EXPECT_EQ(status.body.at("manual_out"), "5000.50");
  // 100000 opening + 70000 cash sales + 10000 in − 5000.50 out = 174999.50.
  EXPECT_EQ(status.body.at("expected_total"), "174999.50");
  // While the register is open, status reports difference "0.00".
  EXPECT_EQ(status.body.at("difference"), "0.00");
  ASSERT_EQ(status.body.at("movements").size(), 2u);
  EXPECT_EQ(status.body.at("movements")[0].at("movement_type"), "salida") << "newest first";

  // Counted by hand: 1 × 100000 + 0 × 50000 + 3 × 20000 + 30 × 500 = 175000, matching
  // counted_total below.
  const json breakdown = json::array({
      {{"type", "billete"}, {"value", "100000"}, {"quantity", 1}, {"label", "Billete de 100.000"}},
      {{"type", "billete"}, {"value", "50000"}, {"quantity", 0}, {"label", "Billete de 50.000"}},
      {{"type", "billete"}, {"value", "20000"}, {"quantity", 3}, {"label", "Billete de 20.000"}},
      {{"type", "moneda"}, {"value", "500"}, {"quantity", 30}, {"label", "Moneda de quinientos, año 2024"}},
  });
  // difference = 175000 − 174999.50 = 0.50, which is not zero, so the status is "diferencia";
  // withdrawal = counted 175000 − base 50000 = 125000.
  Answer closed = close(operator_, reg,
                        {{"counted_total", "175000"}, {"base_leave_amount", "50000"}, {"counted_breakdown", breakdown}});
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body.at("expected_total"), "174999.50");
  EXPECT_EQ(closed.body.at("counted_total"), "175000.00");
  EXPECT_EQ(closed.body.at("difference"), "0.50");
  EXPECT_EQ(closed.body.at("base_leave_amount"), "50000.00");
  EXPECT_EQ(closed.body.at("withdrawal_amount"), "125000.00");
  EXPECT_EQ(closed.body.at("status"), "diferencia");
  EXPECT_EQ(closed.body.at("user_id"), store_.operator_id());
  // counted_breakdown comes back as a JSON string, not an array, so it is parsed again before
  // comparing.
  const json stored = json::parse(closed.body.at("counted_breakdown").get<std::string>());
  EXPECT_EQ(stored, json::array({breakdown[0], breakdown[2], breakdown[3]})) << "entries of quantity 0 are dropped";
  EXPECT_NE(closed.body.at("counted_breakdown").get<std::string>().find("año"), std::string::npos)
      << "non-ASCII characters are written as themselves";

  Answer summary = get("/api/cash/" + std::to_string(reg) + "/summary", admin_);
  ASSERT_EQ(summary.status, 200) << summary.body.dump();
  // decimal_from_json compares the summary's figures as decimals, so the test does not depend on
  // how each one is formatted.
  EXPECT_EQ(core::decimal_from_json(summary.body.at("expected")), core::Decimal::from_string("174999.50"));
  EXPECT_EQ(core::decimal_from_json(summary.body.at("counted")), core::Decimal::from_string("175000"));
  EXPECT_EQ(core::decimal_from_json(summary.body.at("difference")), core::Decimal::from_string("0.50"));
  EXPECT_EQ(core::decimal_from_json(summary.body.at("base")), core::Decimal::from_string("50000"));
  EXPECT_EQ(core::decimal_from_json(summary.body.at("withdrawal")), core::Decimal::from_string("125000"));
  EXPECT_EQ(summary.body.at("user_name"), "Usuario cajero");
  EXPECT_TRUE(summary.body.at("closed_at").is_string());
  // sales_total counts every sale whatever the payment: 50000 + 30000 + 25000 = 105000 over 3
  // tickets, the credit sale included.
  EXPECT_EQ(summary.body.at("statistics").at("sales_total"), "105000.00");
  EXPECT_EQ(summary.body.at("statistics").at("tickets"), 3);

  Answer closures = get("/api/cash/closures?" + store_query(), operator_);
  ASSERT_EQ(closures.status, 200);
  ASSERT_EQ(closures.body.size(), 1u);
  // A listed closure is field for field the body that the close call returned.
  EXPECT_EQ(closures.body[0], closed.body);

  // Once the only register is closed, status answers with a null register and zeroed figures, not
  // with an error.
  Answer after = get("/api/cash/status?" + store_query(), operator_);
  EXPECT_EQ(after.body.at("register"), nullptr);
  EXPECT_EQ(after.body.at("expected_total"), "0.00");
  EXPECT_EQ(after.body.at("movements"), json::array());
}

// Two sale lines share one product yet carry different item_name values; the summary ranks them as
// two entries under those names.
TEST_F(CashRoutesTest, StatisticsRankFreeLinesUnderTheirOwnNames) {
  const std::int64_t reg = open(operator_, store_.operator_id(), "0");
  {
    auto s = store_.db().session();
    // Free lines share one product, whose name is the latest free line's.
    const std::int64_t shared = testing::insert_named_product(*s, "Hielo");
    const auto sold = testing::insert_sale(
        *s, {.store_id = store_.store_id(),
             .user_id = store_.operator_id(),
             .cash_register_id = reg,
             .total = "4000",
             .cash_received = "4000",
             .lines = {{shared, "1", "3000"}, {shared, "1", "1000"}}});
    // item_name is set after the insert, giving each line sharing the product a name of its own.
    s->execute("UPDATE sale_details SET item_name = 'Bolsa' WHERE id = ?", {sold.line_ids[0]});
    s->execute("UPDATE sale_details SET item_name = 'Hielo' WHERE id = ?", {sold.line_ids[1]});
    s->commit();
  }
  // Opening 0 + cash 4000 = 4000 expected, so this count closes without a difference.
  ASSERT_EQ(close(operator_, reg, {{"counted_total", "4000"}}).status, 200);
  Answer summary = get("/api/cash/" + std::to_string(reg) + "/summary", admin_);
  ASSERT_EQ(summary.status, 200) << summary.body.dump();
  const json& products = summary.body.at("statistics").at("products");
  ASSERT_EQ(products.size(), 2u) << products.dump();
  EXPECT_EQ(products[0].at("name"), "Bolsa");
  EXPECT_EQ(products[0].at("total"), "3000.00");
  EXPECT_EQ(products[1].at("name"), "Hielo");
  EXPECT_EQ(products[1].at("total"), "1000.00");
}

// Table of closings. Each case opens a register, seeds sales, refunds and movements, and checks
// the expected total both on status and on close.
TEST_F(CashRoutesTest, ExpectedCashAndClosingFigures) {
  struct Sale {
    // refunded empty means no refund is seeded for that sale.
    std::string total, cash, transfer, refunded;  // refunded: empty for none
  };
  struct Case {
    std::string name;
    std::string opening;
    std::vector<Sale> sales;
    // Empty cash_in or cash_out means no movement of that kind is posted.
    std::string cash_in, cash_out;  // empty for none
    std::string counted, base;
    std::string expected, difference, withdrawal, status;
  };
  // Cash parts are 50000 + 20000 = 70000; with opening 100000, in 10000 and out 5000 this gives
  // the 175000 expected in the first three cases.
  const std::vector<Sale> day = {{"50000", "50000", "0", ""}, {"30000", "20000", "10000", ""}};
  // Refund cases take cash back in proportion refunded × cash / total: 6000 × 4000 / 12000 = 2000,
  // leaving 4000 − 2000 = 2000; 6000 × 6000 / 12000 = 3000, leaving 3000. A sale with no cash, or
  // a total of 0, takes nothing.
  const Case cases[] = {
      {"counted exactly", "100000", day, "10000", "5000", "175000", "0", "175000.00", "0.00", "175000.00", "cerrada"},
      {"short by 1,000", "100000", day, "10000", "5000", "174000", "0", "175000.00", "-1000.00", "174000.00",
       "diferencia"},
      {"a base of 50,000 left", "100000", day, "10000", "5000", "175000", "50000", "175000.00", "0.00", "125000.00",
       "cerrada"},
      {"6,000 refunded of 12,000 with 4,000 in cash", "0", {{"12000", "4000", "8000", "6000"}}, "", "", "2000", "0",
       "2000.00", "0.00", "2000.00", "cerrada"},
      {"6,000 refunded of 12,000 half in cash", "0", {{"12000", "6000", "6000", "6000"}}, "", "", "3000", "0",
       "3000.00", "0.00", "3000.00", "cerrada"},
      // 1.00 x 1.00 / 8.00 = 0.125 is rounded half to even: 0.12, not 0.13.
      {"a refunded share on a half cent", "10", {{"8", "1", "7", "1"}}, "", "", "10.88", "0", "10.88", "0.00",
       "10.88", "cerrada"},
      {"refunds without cash or total take nothing", "0", {{"5000", "0", "5000", "5000"}, {"0", "0", "0", "0"}}, "",
       "", "0", "0", "0.00", "0.00", "0.00", "cerrada"},
  };
  // Every case reuses the same store; the previous case's close frees it, so the one-open-register
  // rule never refuses the next open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The administrator opens on behalf of the operator, and the operator closes its own register
    // below.
    const std::int64_t reg = open(admin_, store_.operator_id(), c.opening);
    for (const auto& s : c.sales) {
      const std::int64_t id = sale(reg, s.total, s.cash, s.transfer);
      // The refund is written after the sale so it can reference the sale's id.
      if (!s.refunded.empty()) refund(id, s.refunded);
    }
    if (!c.cash_in.empty()) {
      ASSERT_EQ(movement(operator_, reg, "ingreso", c.cash_in).status, 201);
    }
    if (!c.cash_out.empty()) {
      ASSERT_EQ(movement(operator_, reg, "salida", c.cash_out).status, 201);
    }
    // The status route and the close route must agree on the expected total before and at closing.
    EXPECT_EQ(get("/api/cash/status?" + store_query(), admin_).body.at("expected_total"), c.expected);
    Answer closed = close(operator_, reg, {{"counted_total", c.counted}, {"base_leave_amount", c.base}});
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    EXPECT_EQ(closed.body.at("expected_total"), c.expected);
    EXPECT_EQ(closed.body.at("difference"), c.difference);
    EXPECT_EQ(closed.body.at("withdrawal_amount"), c.withdrawal);
    EXPECT_EQ(closed.body.at("status"), c.status);
    EXPECT_EQ(closed.body.at("counted_breakdown"), nullptr) << "an empty breakdown is stored as null";
  }
}

// A second open in a store that already has an open register gets 409 whoever asks, and no row is
// added.
TEST_F(CashRoutesTest, OneOpenRegisterPerStore) {
  const std::int64_t reg = open(admin_, store_.operator_id(), "0");
  // Loops over pointers, so the operator and the administrator each send the same second open.
  for (const auto* who : {&operator_, &admin_}) {
    Answer again = post("/api/cash/open", *who,
                        {{"store_id", store_.store_id()}, {"user_id", store_.admin_id()}, {"opening_amount", "1"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, json({{"detail", "cash_register_already_open"}}));
  }
  EXPECT_EQ(count("SELECT count(*) FROM cash_registers"), 1);
  EXPECT_EQ(count("SELECT user_id FROM cash_registers WHERE id = ?", {reg}), store_.operator_id())
      << "an administrator opens for any user";
  // One cash.open audit row with a null entity_id is recorded against the operator's id across the
  // successful open and the two refused ones.
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action = 'cash.open' AND entity_id IS NULL AND user_id = ?",
                  {store_.operator_id()}),
            1);
}

// Closings refused for a base above the count or for pending card orders write no closure and no
// audit row; afterwards an administrator still closes the register.
TEST_F(CashRoutesTest, ClosingRefusalsLeaveTheRegisterOpen) {
  const std::int64_t reg = open(operator_, store_.operator_id(), "1000");
  // The base left may not exceed what was counted: 1000.01 > 1000 gives 400.
  Answer over = close(operator_, reg, {{"counted_total", "1000"}, {"base_leave_amount", "1000.01"}});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, json({{"detail", "base_leave_exceeds_counted_total"}}));

  {
    auto s = store_.db().session();
    // A sandbox order still "open" and a production order already "approved" stay in place through
    // the final close, which succeeds, so neither blocks closing.
    testing::insert_card_payment_order(*s, store_.store_id(), store_.operator_id(), reg, "sandbox", "open");
    testing::insert_card_payment_order(*s, store_.store_id(), store_.operator_id(), reg, "production", "approved");
    s->commit();
  }
  // A production order in "open" or "review" blocks closing with 409. It is cancelled at the end
  // of each pass so the next pass and the final close meet only one pending order, or none.
  for (const char* pending : {"open", "review"}) {
    std::string order;
    {
      auto s = store_.db().session();
      order = testing::insert_card_payment_order(*s, store_.store_id(), store_.operator_id(), reg, "production",
                                                 pending);
      s->commit();
    }
    Answer blocked = close(operator_, reg, {{"counted_total", "1000"}});
    EXPECT_EQ(blocked.status, 409) << pending;
    EXPECT_EQ(blocked.body, json({{"detail", "Resuelve o cancela los cobros Bold pendientes antes de cerrar caja."}}));
    store_.db().execute("UPDATE bold_orders SET status = 'cancelled' WHERE id = ?", {order});
  }
  // Every refusal above leaves the register open and writes neither a closure nor a close or
  // summary audit row.
  EXPECT_EQ(text("SELECT status FROM cash_registers WHERE id = ?", {reg}), "open");
  EXPECT_EQ(count("SELECT count(*) FROM cash_closures"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action IN ('cash.close', 'cash.summary')"), 0);

  Answer admins = close(admin_, reg, {{"counted_total", "1000"}});
  ASSERT_EQ(admins.status, 200) << "an administrator closes any register: " << admins.body.dump();
  EXPECT_EQ(admins.body.at("user_id"), store_.operator_id()) << "the closure names the holder";
  // A closed register cannot be closed again; a register id that does not exist gives the same
  // answer.
  Answer again = close(operator_, reg, {{"counted_total", "1000"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, json({{"detail", "cash_register_not_open"}}));
  EXPECT_EQ(close(admin_, reg + 100, {{"counted_total", "0"}}).body, json({{"detail", "cash_register_not_open"}}));
  EXPECT_EQ(count("SELECT count(*) FROM cash_closures WHERE cash_register_id = ?", {reg}), 1);

  // The summary audit row is recorded under the administrator who closed, while the close row
  // below is recorded under the operator who holds the register.
  EXPECT_EQ(count("SELECT user_id FROM audit_logs WHERE action = 'cash.summary' AND entity_id = ?",
                  {std::to_string(reg)}),
            store_.admin_id())
      << "the summary record names who closed";
  // The close record's metadata keeps the figures: counted 1000 − base 0 = withdrawal 1000, and an
  // empty breakdown array when none was sent.
  const json close_record = json::parse(*text("SELECT metadata_json FROM audit_logs WHERE action = 'cash.close'"));
  EXPECT_EQ(close_record, json({{"difference", "0.00"},
                                {"base_leave_amount", "0.00"},
                                {"withdrawal_amount", "1000.00"},
                                {"counted_breakdown", json::array()}}));
  EXPECT_EQ(count("SELECT user_id FROM audit_logs WHERE action = 'cash.close'"), store_.operator_id());
}

// Checks that an operator's reads and writes stay on its own register while an administrator acts
// on any register in the store.
TEST_F(CashRoutesTest, AnOperatorActsOnlyOnItsOwnRegister) {
  // The administrator opens a register that it holds itself.
  const std::int64_t admins = open(admin_, store_.admin_id(), "500");

  // The user_id in the query names the administrator, yet the operator gets a null register, so
  // the filter does not widen an operator's view.
  Answer status = get("/api/cash/status?" + store_query() + "&user_id=" + std::to_string(store_.admin_id()),
                      operator_);
  EXPECT_EQ(status.body.at("register"), nullptr) << "an operator sees only its own register";
  EXPECT_EQ(status.body.at("expected_total"), "0.00");
  EXPECT_EQ(get("/api/cash/status?" + store_query(), admin_).body.at("register").at("id"), admins);

  Answer moved = movement(operator_, admins, "ingreso", "100");
  EXPECT_EQ(moved.status, 403);
  EXPECT_EQ(moved.body, json({{"detail", "cash_register_user_required"}}));
  Answer closing = close(operator_, admins, {{"counted_total", "500"}});
  EXPECT_EQ(closing.status, 403);
  EXPECT_EQ(closing.body, json({{"detail", "cash_register_user_required"}}));

  // An administrator moves cash on the operator's register: the movement is its own.
  Answer as_admin = movement(admin_, admins, "salida", "100", store_.operator_id());
  ASSERT_EQ(as_admin.status, 201);
  EXPECT_EQ(as_admin.body.at("user_id"), store_.admin_id()) << "the mover is always the caller";
  EXPECT_EQ(as_admin.body.at("store_id"), store_.store_id());
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action = 'cash.movement' AND entity_id = ? AND user_id = ?",
                  {std::to_string(admins), store_.admin_id()}),
            1);

  // Opening 500 − out 100 = 400 expected, so counting 400 closes the register.
  ASSERT_EQ(close(admin_, admins, {{"counted_total", "400"}}).status, 200);
  Answer summary = get("/api/cash/" + std::to_string(admins) + "/summary", operator_);
  EXPECT_EQ(summary.status, 403);
  EXPECT_EQ(summary.body, json({{"detail", "cash_register_user_required"}}));

  const std::int64_t own = open(operator_, store_.operator_id(), "0");
  ASSERT_EQ(close(operator_, own, {{"counted_total", "0"}}).status, 200);
  Answer own_summary = get("/api/cash/" + std::to_string(own) + "/summary", operator_);
  ASSERT_EQ(own_summary.status, 200);
  EXPECT_EQ(own_summary.body.at("statistics"), nullptr) << "statistics are for administrators";
  Answer admin_summary = get("/api/cash/" + std::to_string(own) + "/summary", admin_);
  EXPECT_EQ(admin_summary.body.at("statistics").at("tickets"), 0);
  // With zero tickets the average is "0", not "0.00".
  EXPECT_EQ(admin_summary.body.at("statistics").at("average_ticket"), "0");

  // As on status, the user_id filter names the administrator, yet the operator still sees only its
  // own closing.
  Answer mine = get("/api/cash/closures?" + store_query() + "&user_id=" + std::to_string(store_.admin_id()), operator_);
  ASSERT_EQ(mine.body.size(), 1u);
  EXPECT_EQ(mine.body[0].at("cash_register_id"), own) << "an operator lists only its own closings";
  Answer all = get("/api/cash/closures?" + store_query(), admin_);
  ASSERT_EQ(all.body.size(), 2u);
  EXPECT_EQ(all.body[0].at("cash_register_id"), own) << "newest first";
}

// Movements on a register of another store, on a closed register or on an unknown id are refused
// with 400, and none is stored.
TEST_F(CashRoutesTest, MovementsNeedAnOpenRegisterOfTheStore) {
  const auto [north, north_operator] = other_store();
  const std::int64_t reg = open(operator_, store_.operator_id(), "0");
  {
    auto s = store_.db().session();
    const core::UtcTime now = core::utc_now();
    // An open register in the second store, held by the fixture's operator, is inserted directly
    // because the open route would refuse that store.
    s->execute(
        "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
        "VALUES (?, ?, 'Caja principal', 0, 'open', ?, ?)",
        {north, store_.operator_id(), now, now});
    s->commit();
  }
  // max(id) is the row just inserted, since the fixture's register was created earlier.
  const std::int64_t north_register = count("SELECT max(id) FROM cash_registers");
  // The body names the fixture's store but the other store's register, so the route finds no open
  // register here and answers 400, not 403.
  Answer foreign = movement(operator_, north_register, "ingreso", "100");
  EXPECT_EQ(foreign.status, 400) << "a register of another store is no open register here";
  EXPECT_EQ(foreign.body, json({{"detail", "cash_register_not_open"}}));

  ASSERT_EQ(close(operator_, reg, {{"counted_total", "0"}}).status, 200);
  Answer closed = movement(operator_, reg, "ingreso", "100");
  EXPECT_EQ(closed.status, 400);
  EXPECT_EQ(closed.body, json({{"detail", "cash_register_not_open"}}));
  EXPECT_EQ(movement(operator_, reg + 100, "ingreso", "100").status, 400);
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements"), 0);
}

// A request naming a store other than the caller's gets 403 store_not_authorized, administrator
// included, and creates nothing.
TEST_F(CashRoutesTest, NoCallerActsOnAnotherStore) {
  const auto [north, north_operator] = other_store();
  const std::int64_t reg = open(operator_, store_.operator_id(), "0");
  const std::string north_query = "store_id=" + std::to_string(north);
  const json north_open{{"store_id", north}, {"user_id", store_.admin_id()}, {"opening_amount", "0"}};
  for (const auto* who : {&operator_, &admin_}) {
    SCOPED_TRACE(who == &admin_ ? "administrator" : "operator");
    // Each entry names the second store: status, closures, an open, and a movement whose store_id
    // is overridden.
    const Answer answers[] = {
        get("/api/cash/status?" + north_query, *who),
        get("/api/cash/closures?" + north_query, *who),
        post("/api/cash/open", *who, north_open),
        movement(*who, reg, "ingreso", "100", 0, north),
    };
    for (const auto& a : answers) {
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, json({{"detail", "store_not_authorized"}}));
    }
  }
  // The second store's operator names the fixture store's register: close is refused as
  // unauthorised, while summary answers as if the register did not exist.
  Answer closing = close(north_operator, reg, {{"counted_total", "0"}});
  EXPECT_EQ(closing.status, 403) << "an operator naming another store's register";
  EXPECT_EQ(closing.body, json({{"detail", "store_not_authorized"}}));
  EXPECT_EQ(get("/api/cash/" + std::to_string(reg) + "/summary", north_operator).body,
            json({{"detail", "cash_register_not_found"}}));
  // The only register row is the fixture's; other_store creates none and the refused open adds
  // none.
  EXPECT_EQ(count("SELECT count(*) FROM cash_registers"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements"), 0);
}

// A summary exists only after closing: an open register gives 409, an unknown id 404.
TEST_F(CashRoutesTest, SummaryWaitsForTheClosing) {
  const std::int64_t reg = open(operator_, store_.operator_id(), "0");
  Answer early = get("/api/cash/" + std::to_string(reg) + "/summary", admin_);
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body, json({{"detail", "cash_register_not_closed"}}));
  Answer missing = get("/api/cash/" + std::to_string(reg + 1) + "/summary", admin_);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, json({{"detail", "cash_register_not_found"}}));
}

// Each body breaks a single rule and is refused with 422, before anything is written.
TEST_F(CashRoutesTest, BodiesOutsideTheRecordsAreRefused) {
  const std::int64_t reg = open(operator_, store_.operator_id(), "0");
  struct Case {
    std::string path;
    json body;
  };
  // A valid movement body; `with` replaces one field at a time to build the bad cases.
  const json movement_body{{"store_id", store_.store_id()},     {"cash_register_id", reg}, {"user_id", 1},
                           {"movement_type", "ingreso"},        {"reason", "Cambio"},     {"amount", "10"}};
  auto with = [](json body, const std::string& key, json value) {
    body[key] = std::move(value);
    return body;
  };
  // Refused in turn: negative or three-decimal opening, missing opening, unknown movement type,
  // one-letter reason, zero or three-decimal amount, negative count, negative breakdown quantity.
  const Case cases[] = {
      {"/api/cash/open", {{"store_id", store_.store_id()}, {"user_id", 1}, {"opening_amount", "-1"}}},
      {"/api/cash/open", {{"store_id", store_.store_id()}, {"user_id", 1}, {"opening_amount", "1.005"}}},
      {"/api/cash/open", {{"store_id", store_.store_id()}, {"user_id", 1}}},
      {"/api/cash/movements", with(movement_body, "movement_type", "ajuste")},
      {"/api/cash/movements", with(movement_body, "reason", "x")},
      {"/api/cash/movements", with(movement_body, "amount", "0")},
      {"/api/cash/movements", with(movement_body, "amount", "1.234")},
      {"/api/cash/" + std::to_string(reg) + "/close", {{"counted_total", "-5"}}},
      {"/api/cash/" + std::to_string(reg) + "/close",
       {{"counted_total", "5"},
        {"counted_breakdown", json::array({{{"type", "billete"}, {"value", "5"}, {"quantity", -1}, {"label", "5"}}})}}},
  };
  for (const auto& c : cases) {
    Answer a = post(c.path, operator_, c.body);
    EXPECT_EQ(a.status, 422) << c.path << " " << c.body.dump();
  }
  // No invalid request left a movement or closed the register.
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements"), 0);
  EXPECT_EQ(text("SELECT status FROM cash_registers WHERE id = ?", {reg}), "open");
  // An empty bearer is refused with 401 before any other check.
  EXPECT_EQ(get("/api/cash/status?" + store_query(), "").status, 401);
}

}  // namespace
}  // namespace tikro::api
