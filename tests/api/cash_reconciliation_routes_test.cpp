// The cashiers' counts under /api/cash, and a day of sales and refunds whose
// register summary, closing and counts are checked against figures worked
// out by hand. Sales and refunds go through their real endpoints.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/store_manager.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using Answer = testing::JsonAnswer;

// The sales routes are registered next to the cash routes because these tests make their sales and
// refunds through the real endpoints.
void register_count_test_routes(Router& router) {
  register_sales_routes(router);
  register_cash_routes(router);
}

// Fixture that sets up the store's manager, a second operator of the same store called the seller,
// and two products with 100 units of stock each.
class CashReconciliationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Refunds and the credit sale send testing::store_manager_code() as admin_code, and the
    // manager is inserted here before any of those requests are made.
    testing::insert_store_manager(store_.db(), store_.store_id());
    auto seller = security::testing::sample_user("vendedora", {"operator"});
    seller.store_id = store_.store_id();
    seller.full_name = "Beatriz Vendedora";
    // The seller is inserted with insert_signed because an unsigned row fails identification.
    seller_id_ = store_.db().insert_signed(seller);
    seller_ = testing::ApiStore::bearer(seller_id_);
    auto s = store_.db().session();
    // The day's sales use at most 3 units of each product, well under the 100 in stock.
    water_ = testing::insert_product(*s, "AGUA");
    testing::insert_stock(*s, water_, store_.store_id(), "100");
    soda_ = testing::insert_product(*s, "GASEOSA");
    testing::insert_stock(*s, soda_, store_.store_id(), "100");
    s->commit();
  }

  Answer get(const std::string& path, const std::string& who) {
    return testing::json_answer(store_.get(path, who), true);
  }
  Answer post(const std::string& path, const std::string& who, const json& body) {
    return testing::json_answer(store_.post(path, who, body.dump()), true);
  }
  std::string store_query() const { return "store_id=" + std::to_string(store_.store_id()); }

  // The administrator opens the register on behalf of holder; the returned id is 0 if the answer
  // has none, after the EXPECT has already reported the failure.
  std::int64_t open(std::int64_t holder, const std::string& amount) {
    Answer a = post("/api/cash/open", admin_,
                    {{"store_id", store_.store_id()}, {"user_id", holder}, {"opening_amount", amount}});
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body.value("id", std::int64_t{0});
  }
  static json item(std::int64_t product, int quantity, const std::string& price) {
    return {{"product_id", product}, {"quantity", quantity}, {"unit_price", price}};
  }
  // A sale on the register by `who` (an operator sells as itself); its answer.
  json sell(const std::string& who, std::int64_t register_id, const json& items, json extra = json::object()) {
    json request{{"store_id", store_.store_id()},
                 {"user_id", store_.admin_id()},
                 {"cash_register_id", register_id},
                 {"tax_rate", 0},
                 {"items", items}};
    request.update(extra);
    Answer a = post("/api/sales", who, request);
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body;
  }
  // A null detail_ids refunds the whole sale, as s2 and s5 show. Refunds are always sent by the
  // store's operator, but the refunded-sale test shows they count against the seller.
  Answer refund(const json& sale, json detail_ids) {
    return post("/api/sales/" + std::to_string(sale.at("id").get<std::int64_t>()) + "/refund", operator_,
                {{"reason", "Devolucion"}, {"detail_ids", detail_ids}, {"admin_code", testing::store_manager_code()}});
  }
  // The id of a sale's detail line, in the order the items were sent.
  static std::int64_t line(const json& sale, std::size_t position) { return sale.at("details").at(position).at("id"); }

  Answer preview(const std::string& who, std::int64_t user_id) {
    return get("/api/cash/reconciliation-preview?" + store_query() + "&user_id=" + std::to_string(user_id), who);
  }
  // A performed_by of 0 sends user_id as the one who counted.
  Answer count(const std::string& who, std::int64_t register_id, std::int64_t user_id, const std::string& counted,
               std::int64_t performed_by = 0) {
    return post("/api/cash/reconciliations", who,
                {{"store_id", store_.store_id()},
                 {"cash_register_id", register_id},
                 {"user_id", user_id},
                 {"performed_by_id", performed_by ? performed_by : user_id},
                 {"counted_cash", counted},
                 {"notes", "Arqueo de media tarde"}});
  }
  // The money members of a preview, as sent.
  static std::map<std::string, std::string> figures(const json& preview) {
    std::map<std::string, std::string> out;
    for (const char* key :
         {"sales_cash", "sales_transfer", "sales_credit", "sales_mixed", "refunds_cash", "expected_cash"}) {
      out[key] = preview.at(key).get<std::string>();
    }
    return out;
  }

  // store_ is declared before admin_ and operator_, so it is already built when their initialisers
  // call admin_id() and operator_id().
  testing::ApiStore store_{register_count_test_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  std::int64_t seller_id_ = 0;
  std::string seller_;
  std::int64_t water_ = 0, soda_ = 0;
};

// The holder (the operator "cajero", base 100,000) and a seller without the
// base work one register through a day of cash, transfer, mixed and credit
// sales, partial and whole refunds, and manual movements.
TEST_F(CashReconciliationTest, ADayWithRefundsAgreesInCountsClosingAndSummary) {
  // The register is opened in the operator's name, so the operator is its holder and the 100,000
  // base belongs to it.
  const std::int64_t reg = open(store_.operator_id(), "100000");

  // The holder: a cash sale of 13,000 and a transfer sale of 8,000.
  const json s1 = sell(operator_, reg, json::array({item(water_, 2, "5000"), item(soda_, 1, "3000")}));
  const json s2 = sell(operator_, reg, json::array({item(water_, 1, "8000")}), {{"payment_method", "transfer"}});
  // The seller: mixed 20,000 (8,000 cash), credit 12,000, cash 11,900 with 19 % tax.
  const json s3 = sell(seller_, reg, json::array({item(water_, 1, "5000"), item(soda_, 2, "7500")}),
                       {{"payment_method", "mixed"}, {"cash_received", "8000"}, {"transfer_received", "12000"}});
  std::int64_t customer = 0;
  {
    auto s = store_.db().session();
    const core::UtcTime now = core::utc_now();
    // The customer starts with a zero credit balance, so its final balance shows exactly what the
    // credit sale still owes.
    customer = *s->scalar_int(
        "INSERT INTO customers (store_id, full_name, status, credit_balance, has_discount, discount_percentage, "
        "discount_min_monthly_sales, created_at, updated_at) "
        "VALUES (?, 'Marta Gomez', 'activo', 0, FALSE, 0, 0, ?, ?) RETURNING id",
        {store_.store_id(), now, now});
    s->commit();
  }
  // 2 × 4,000 + 4,000 = 12,000 on credit, which also needs a due date and the manager's code.
  const json s4 = sell(seller_, reg, json::array({item(water_, 2, "4000"), item(soda_, 1, "4000")}),
                       {{"payment_method", "credit"},
                        {"customer_id", customer},
                        {"credit_due_date", "2099-01-31"},
                        {"admin_code", testing::store_manager_code()}});
  // 10,000 × 1.19 = 11,900.
  const json s5 = sell(seller_, reg, json::array({item(soda_, 1, "10000")}), {{"tax_rate", "0.19"}});
  ASSERT_EQ(s5.at("total"), "11900.00");
  // Both movements are made on the holder's account: +5,000 and −2,000 appear only in the holder's
  // expected cash.
  for (const auto& [type, amount] : {std::pair{"ingreso", "5000"}, std::pair{"salida", "2000"}}) {
    Answer moved = post("/api/cash/movements", operator_,
                        {{"store_id", store_.store_id()},
                         {"cash_register_id", reg},
                         {"user_id", store_.operator_id()},
                         {"movement_type", type},
                         {"reason", "Cambio"},
                         {"amount", amount}});
    ASSERT_EQ(moved.status, 201) << moved.body.dump();
  }

  // Refunds: the water of s1 (10,000 cash back), the water of s3 (5,000 of
  // which 2,000 cash), all of s5 (11,900 cash), the soda of s4 (4,000 off
  // the debt), all of s2 (8,000 by transfer).
  const std::vector<std::pair<Answer, const char*>> refunds{
      {refund(s1, {line(s1, 0)}), "10000.00"}, {refund(s3, {line(s3, 0)}), "5000.00"},
      {refund(s5, nullptr), "11900.00"},       {refund(s4, {line(s4, 1)}), "4000.00"},
      {refund(s2, nullptr), "8000.00"},
  };
  for (const auto& [answer, amount] : refunds) {
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body.at("amount"), amount);
  }

  // The holder: 100,000 + 13,000 + 5,000 - 2,000 - 10,000.
  Answer holder = preview(admin_, store_.operator_id());
  ASSERT_EQ(holder.status, 200) << holder.body.dump();
  EXPECT_EQ(figures(holder.body), (std::map<std::string, std::string>{{"sales_cash", "13000.00"},
                                                                     {"sales_transfer", "8000.00"},
                                                                     {"sales_credit", "0.00"},
                                                                     {"sales_mixed", "0.00"},
                                                                     {"refunds_cash", "10000.00"},
                                                                     {"expected_cash", "106000.00"}}));
  // Refunded sales still count as tickets: s1 and s2 make 2.
  EXPECT_EQ(holder.body.at("tickets_count"), 2);
  EXPECT_EQ(holder.body.at("note"), nullptr);
  EXPECT_EQ(holder.body.at("register").at("id"), reg);
  // The seller: 8,000 + 11,900 - 2,000 - 11,900, no base.
  Answer seller = preview(admin_, seller_id_);
  EXPECT_EQ(figures(seller.body), (std::map<std::string, std::string>{{"sales_cash", "19900.00"},
                                                                     {"sales_transfer", "12000.00"},
                                                                     {"sales_credit", "12000.00"},
                                                                     {"sales_mixed", "20000.00"},
                                                                     {"refunds_cash", "13900.00"},
                                                                     {"expected_cash", "6000.00"}}));
  EXPECT_EQ(seller.body.at("tickets_count"), 3);
  EXPECT_EQ(seller.body.at("user_name"), "Beatriz Vendedora");
  // The note appears because this seller has a mixed sale.
  EXPECT_EQ(seller.body.at("note"),
            "Hay ventas mixtas: revisa manualmente cuanto efectivo recibio el operador en esas ventas.");

  // The register expects what its two cashiers hold together.
  Answer status = get("/api/cash/status?" + store_query(), admin_);
  EXPECT_EQ(status.body.at("sales_cash"), "32900.00");
  EXPECT_EQ(status.body.at("sales_transfer"), "20000.00");
  EXPECT_EQ(status.body.at("expected_total"), "112000.00");
  EXPECT_EQ(count(admin_, reg, store_.operator_id(), "106000").body.at("status"), "cuadrado");
  EXPECT_EQ(count(admin_, reg, seller_id_, "6000").body.at("status"), "cuadrado");

  // Leaving a 50,000 base out of the 112,000 counted gives a withdrawal of 112,000 − 50,000 =
  // 62,000.
  Answer closed = post("/api/cash/" + std::to_string(reg) + "/close", operator_,
                       {{"counted_total", "112000"}, {"base_leave_amount", "50000"}});
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body.at("expected_total"), "112000.00");
  EXPECT_EQ(closed.body.at("difference"), "0.00");
  EXPECT_EQ(closed.body.at("status"), "cerrada");
  EXPECT_EQ(closed.body.at("withdrawal_amount"), "62000.00");

  // Sales 64,900, refunds 38,900; what is left sits on s1's soda (3,000),
  // s3's sodas (15,000) and s4's water (8,000).
  Answer summary = get("/api/cash/" + std::to_string(reg) + "/summary", admin_);
  ASSERT_EQ(summary.status, 200) << summary.body.dump();
  const json& stats = summary.body.at("statistics");
  EXPECT_EQ(stats.at("sales_total"), "64900.00");
  EXPECT_EQ(stats.at("refunds"), "38900.00");
  EXPECT_EQ(stats.at("net_sales"), "26000.00");
  EXPECT_EQ(stats.at("tickets"), 5);
  EXPECT_EQ(stats.at("average_ticket"), "5200.00");
  // Kept soda is 1 unit at 3,000 plus 2 units at 7,500, so 3 units for 18,000; kept water is s4's
  // 2 units for 8,000.
  EXPECT_EQ(stats.at("products"),
            (json::array({{{"name", "Producto GASEOSA"}, {"unit", "UND"}, {"quantity", "3.000"}, {"total", "18000.00"}},
                          {{"name", "Producto AGUA"}, {"unit", "UND"}, {"quantity", "2.000"}, {"total", "8000.00"}}})));
  // No product has a category, so all of the net 26,000 falls under one group.
  EXPECT_EQ(stats.at("categories"), (json::array({{{"name", "Sin categoria"}, {"total", "26000.00"}}})));

  // The credit sale owes its kept water only, and so does the customer.
  auto s = store_.db().session();
  // The credit sale's 12,000 less the refunded 4,000 soda leaves 8,000.
  EXPECT_EQ(s->scalar_decimal("SELECT credit_balance FROM customers WHERE id = ?", 2, {customer}),
            core::Decimal::from_int(8000));
}

// With no open register, the preview still answers 200, with zero figures and an explanatory note,
// and the list of users to count is empty.
TEST_F(CashReconciliationTest, WithoutAnOpenRegisterThePreviewIsZeroAndNothingIsRecorded) {
  Answer p = preview(admin_, store_.operator_id());
  ASSERT_EQ(p.status, 200) << p.body.dump();
  EXPECT_EQ(p.body.at("register"), nullptr);
  EXPECT_EQ(p.body.at("expected_cash"), "0.00");
  EXPECT_EQ(p.body.at("sales_cash"), "0.00");
  EXPECT_EQ(p.body.at("tickets_count"), 0);
  EXPECT_EQ(p.body.at("user_name"), "Usuario cajero");
  EXPECT_EQ(p.body.at("note"), "No hay una caja abierta para hacer arqueo.");
  EXPECT_EQ(get("/api/cash/reconciliation-users?" + store_query(), admin_).body, json::array());

  // A register closed since, and one that never was.
  const std::int64_t reg = open(store_.operator_id(), "0");
  ASSERT_EQ(post("/api/cash/" + std::to_string(reg) + "/close", admin_, {{"counted_total", "0"}}).status, 200);
  // A closed register and an id that was never created are refused in the same way, and neither
  // records a count.
  for (const std::int64_t named : {reg, std::int64_t{999999}}) {
    Answer a = count(admin_, named, store_.operator_id(), "0");
    EXPECT_EQ(a.status, 400) << a.body.dump();
    EXPECT_EQ(a.body.at("detail"), "cash_register_not_open");
  }
  EXPECT_EQ(get("/api/cash/reconciliations?" + store_query(), admin_).body, json::array());
}

TEST_F(CashReconciliationTest, TheBaseBelongsToTheHolderAndMixedSalesAddANote) {
  const std::int64_t reg = open(store_.operator_id(), "100000");
  // 3 × 10,000 = 30,000 in cash by the seller.
  sell(seller_, reg, json::array({item(water_, 3, "10000")}));
  Answer holder = preview(admin_, store_.operator_id());
  EXPECT_EQ(holder.body.at("expected_cash"), "100000.00");
  Answer seller = preview(admin_, seller_id_);
  // The holder's expected cash is the base alone (100,000), while the seller's is its own sales
  // alone (30,000).
  EXPECT_EQ(seller.body.at("expected_cash"), "30000.00") << "no base for who does not hold the register";
  EXPECT_EQ(seller.body.at("note"), nullptr);

  // 2 × 10,000 = 20,000 in mixed payment; its 8,000 in cash takes the holder's expected cash to
  // 108,000.
  sell(operator_, reg, json::array({item(soda_, 2, "10000")}),
       {{"payment_method", "mixed"}, {"cash_received", "8000"}, {"transfer_received", "12000"}});
  holder = preview(admin_, store_.operator_id());
  EXPECT_EQ(holder.body.at("sales_cash"), "8000.00");
  EXPECT_EQ(holder.body.at("sales_mixed"), "20000.00");
  EXPECT_EQ(holder.body.at("sales_transfer"), "12000.00");
  EXPECT_EQ(holder.body.at("expected_cash"), "108000.00");
  EXPECT_EQ(holder.body.at("note"),
            "Hay ventas mixtas: revisa manualmente cuanto efectivo recibio el operador en esas ventas.");

  // The administrator counts whoever sold on the register, once each, by name.
  sell(seller_, reg, json::array({item(water_, 1, "1000")}));
  Answer users = get("/api/cash/reconciliation-users?" + store_query(), admin_);
  ASSERT_EQ(users.status, 200);
  // The seller sold twice but is listed once; the order puts Beatriz Vendedora before Usuario
  // cajero, that is, by full name.
  EXPECT_EQ(users.body, (json::array({{{"id", seller_id_}, {"full_name", "Beatriz Vendedora"}, {"username", "vendedora"}},
                                      {{"id", store_.operator_id()},
                                       {"full_name", "Usuario cajero"},
                                       {"username", "cajero"}}})));
}

TEST_F(CashReconciliationTest, ARefundedCashSaleLowersItsSellersCash) {
  const std::int64_t reg = open(store_.operator_id(), "0");
  const json sale = sell(seller_, reg, json::array({item(water_, 1, "7000"), item(soda_, 1, "3000")}));
  ASSERT_EQ(preview(admin_, seller_id_).body.at("expected_cash"), "10000.00");
  ASSERT_EQ(refund(sale, {line(sale, 0)}).status, 200);
  Answer after = preview(admin_, seller_id_);
  EXPECT_EQ(after.body.at("refunds_cash"), "7000.00");
  EXPECT_EQ(after.body.at("expected_cash"), "3000.00");
  EXPECT_EQ(preview(admin_, store_.operator_id()).body.at("expected_cash"), "0.00")
      << "the refund counts against the seller, not against who refunded it";
}

TEST_F(CashReconciliationTest, ACountRecordsItsDifferenceAndWhoCounted) {
  const std::int64_t reg = open(store_.operator_id(), "20000");
  sell(seller_, reg, json::array({item(water_, 1, "5000")}));
  // The administrator counts the seller; who counted is the administrator,
  // whatever the body says.
  Answer square = count(admin_, reg, seller_id_, "5000", seller_id_);
  ASSERT_EQ(square.status, 201) << square.body.dump();
  EXPECT_EQ(square.body.at("status"), "cuadrado");
  EXPECT_EQ(square.body.at("difference"), "0.00");
  EXPECT_EQ(square.body.at("expected_cash"), "5000.00");
  EXPECT_EQ(square.body.at("user_id"), seller_id_);
  EXPECT_EQ(square.body.at("performed_by_id"), store_.admin_id());
  EXPECT_EQ(square.body.at("user_name"), "Beatriz Vendedora");
  EXPECT_EQ(square.body.at("performed_by_name"), "Usuario administradora");
  EXPECT_EQ(square.body.at("notes"), "Arqueo de media tarde");
  EXPECT_EQ(square.body.at("tickets_count"), 1);
  EXPECT_EQ(square.body.at("sync_status"), "pending");

  // The operator has no sales of its own, so its expected cash is the 20,000 base; 19,500 − 20,000
  // = −500, which gives "diferencia".
  Answer short_count = count(admin_, reg, store_.operator_id(), "19500");
  ASSERT_EQ(short_count.status, 201) << short_count.body.dump();
  EXPECT_EQ(short_count.body.at("status"), "diferencia");
  EXPECT_EQ(short_count.body.at("difference"), "-500.00");
  EXPECT_EQ(short_count.body.at("expected_cash"), "20000.00");

  auto s = store_.db().session();
  // The newest audit row belongs to the short count: its user_id is the one who counted, its
  // metadata holds the counted user and the difference, and it has no entity_id.
  auto audit = s->query_one(
      "SELECT user_id, store_id, entity_type, entity_id, metadata_json FROM audit_logs "
      "WHERE action = 'cash.reconciliation' ORDER BY id DESC");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->optional_int("user_id"), store_.admin_id());
  EXPECT_EQ(audit->optional_int("store_id"), store_.store_id());
  EXPECT_EQ(audit->get_text("entity_type"), "cash_reconciliation");
  EXPECT_FALSE(audit->optional_text("entity_id"));
  EXPECT_EQ(json::parse(audit->get_text("metadata_json")),
            (json{{"user_id", store_.operator_id()}, {"difference", "-500.00"}}));
  // The register is untouched by a count.
  EXPECT_EQ(s->scalar_text("SELECT status FROM cash_registers WHERE id = ?", {reg}), "open");
}

// An operator asking about someone else gets answers about itself: the user list, the preview, a
// count and the list of counts all use the operator's own id.
TEST_F(CashReconciliationTest, AnOperatorIsAnsweredForItself) {
  const std::int64_t reg = open(store_.operator_id(), "10000");
  sell(seller_, reg, json::array({item(water_, 1, "4000")}));

  Answer users = get("/api/cash/reconciliation-users?" + store_query(), operator_);
  EXPECT_EQ(users.body, (json::array({{{"id", store_.operator_id()}, {"full_name", "Usuario cajero"},
                                       {"username", "cajero"}}})));
  Answer p = preview(operator_, seller_id_);
  EXPECT_EQ(p.body.at("user_id"), store_.operator_id());
  // 10,000 is the operator's base alone; the seller's 4,000 sale is not included.
  EXPECT_EQ(p.body.at("expected_cash"), "10000.00");

  Answer recorded = count(operator_, reg, seller_id_, "10000", store_.admin_id());
  ASSERT_EQ(recorded.status, 201) << recorded.body.dump();
  EXPECT_EQ(recorded.body.at("user_id"), store_.operator_id());
  EXPECT_EQ(recorded.body.at("performed_by_id"), store_.operator_id());
  EXPECT_EQ(recorded.body.at("status"), "cuadrado");
  ASSERT_EQ(count(admin_, reg, seller_id_, "4000").status, 201);

  // The operator lists only its own counts, whoever it names.
  Answer listed = get("/api/cash/reconciliations?" + store_query() + "&user_id=" + std::to_string(seller_id_),
                      operator_);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0].at("user_id"), store_.operator_id());
  EXPECT_EQ(get("/api/cash/reconciliations?" + store_query(), admin_).body.size(), 2u);
}

// A stranger store and a user belonging to it, used to show which checks refuse which requests.
TEST_F(CashReconciliationTest, RefusalsOfOtherStoresUsersAndRegisters) {
  const std::int64_t reg = open(store_.operator_id(), "0");
  std::int64_t other_store = 0, stranger = 0;
  {
    auto s = store_.db().session();
    other_store = testing::insert_store(*s, "NORTE");
    s->commit();
  }
  auto user = security::testing::sample_user("cajero_norte", {"operator"});
  user.store_id = other_store;
  stranger = store_.db().insert_signed(user);
  const std::string other = "store_id=" + std::to_string(other_store);
  struct Case {
    const char* name;
    std::function<Answer()> send;
    int status;
    const char* detail;
  };
  // Naming another store's id fails with 403 before any user check; naming its user under this
  // store fails with 404; a negative amount, a third decimal and a missing user_id are 422, and
  // for those the detail is not compared.
  const std::vector<Case> cases{
      {"users of another store", [&] { return get("/api/cash/reconciliation-users?" + other, admin_); }, 403,
       "store_not_authorized"},
      {"preview in another store",
       [&] { return get("/api/cash/reconciliation-preview?" + other + "&user_id=" + std::to_string(stranger), admin_); },
       403, "store_not_authorized"},
      {"list of another store", [&] { return get("/api/cash/reconciliations?" + other, operator_); }, 403,
       "store_not_authorized"},
      {"count in another store",
       [&] {
         return post("/api/cash/reconciliations", admin_,
                     {{"store_id", other_store}, {"cash_register_id", reg}, {"user_id", stranger}, {"counted_cash", "0"}});
       },
       403, "store_not_authorized"},
      {"preview of another store's user", [&] { return preview(admin_, stranger); }, 404, "user_not_found"},
      {"count of another store's user", [&] { return count(admin_, reg, stranger, "0"); }, 404, "user_not_found"},
      {"negative counted cash", [&] { return count(admin_, reg, seller_id_, "-1"); }, 422, nullptr},
      {"three decimals", [&] { return count(admin_, reg, seller_id_, "1.005"); }, 422, nullptr},
      {"preview without a user",
       [&] { return get("/api/cash/reconciliation-preview?" + store_query(), admin_); }, 422, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = c.send();
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    if (c.detail) {
      EXPECT_EQ(a.body.at("detail"), c.detail);
    }
  }

  // A newer open register of the store than the one the count names.
  {
    auto s = store_.db().session();
    const core::UtcTime later = core::utc_now() + std::chrono::seconds(5);
    s->execute(
        "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
        "VALUES (?, ?, 'Caja principal', 0, 'open', ?, ?)",
        {store_.store_id(), seller_id_, later, later});
    s->commit();
  }
  Answer changed = count(admin_, reg, seller_id_, "0");
  EXPECT_EQ(changed.status, 400) << changed.body.dump();
  EXPECT_EQ(changed.body.at("detail"), "cash_register_changed");
  // None of the refused requests above recorded a count.
  EXPECT_EQ(*store_.db().session()->scalar_int("SELECT COUNT(*) FROM cash_reconciliations"), 0);
}

TEST_F(CashReconciliationTest, TheListShowsTheNewestFiftyCounts) {
  const std::int64_t reg = open(store_.operator_id(), "0");
  {
    auto s = store_.db().session();
    // 55 counts one minute apart, starting two hours back, so each later index has a later
    // created_at.
    const core::UtcTime start = core::utc_now() - std::chrono::hours(2);
    for (int i = 0; i < 55; ++i) {
      const core::UtcTime at = start + std::chrono::minutes(i);
      s->execute(
          "INSERT INTO cash_reconciliations (store_id, cash_register_id, user_id, performed_by_id, expected_cash, "
          "counted_cash, difference, notes, status, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, 0, 0, 0, ?, 'cuadrado', ?, ?)",
          {store_.store_id(), reg, store_.operator_id(), store_.admin_id(), "conteo " + std::to_string(i), at, at});
    }
    s->commit();
  }
  Answer listed = get("/api/cash/reconciliations?" + store_query(), admin_);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 50u);
  // The list is newest first and stops at 50: position i holds "conteo 54 − i", so counts 0 to 4
  // fall off the end.
  for (std::size_t i = 0; i < listed.body.size(); ++i) {
    EXPECT_EQ(listed.body[i].at("notes"), "conteo " + std::to_string(54 - i));
  }
  EXPECT_EQ(listed.body[0].at("user_name"), "Usuario cajero");
  EXPECT_EQ(listed.body[0].at("performed_by_name"), "Usuario administradora");
}

}  // namespace
}  // namespace tikro::api
