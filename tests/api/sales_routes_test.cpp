// /api/sales and /api/customers through real HTTP on a throw-away store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "backend/security/totp.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/env_guard.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// TOTP secret that give_admin_a_code stores, encrypted, on the administrator and that current_code
// uses to make codes.
const std::string kAdminSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

// Makes the code for the current 30-second step: the UTC time is floored to whole seconds and
// divided by 30. For example, 95 s gives step 3. The dereference assumes totp_code returns a code
// for this secret.
std::string current_code() {
  auto seconds = std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
  return *security::totp_code(kAdminSecret, static_cast<std::uint64_t>(seconds / 30));
}

// Only the sales and customers routes are mounted on the test server.
void register_routes(Router& router) {
  register_sales_routes(router);
  register_customers_routes(router);
}

class SalesRoutesTest : public ::testing::Test {
 protected:
  // Each test starts with the product GASEOSA, holding 50 units in the test store.
  void SetUp() override {
    auto s = store_.db().session();
    product_ = testing::insert_product(*s, "GASEOSA");
    testing::insert_stock(*s, product_, store_.store_id(), "50");
    s->commit();
  }

  // Checks that there was an answer with the expected status, then parses the body without
  // exceptions. A body that is not JSON gives a discarded value instead of a throw, and no answer
  // gives null.
  json body(const httplib::Result& result, int status) {
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, status) << result->body;
    return json::parse(result->body, nullptr, false);
  }

  // The base sale is 2 units at 1000 with tax_rate 0, so it totals 2000.00. update replaces
  // top-level keys of the same name, so an extra items or tax_rate overrides the base one.
  json sale(json extra = json::object()) {
    json request{{"store_id", store_.store_id()},
                 {"user_id", store_.admin_id()},
                 {"tax_rate", 0},
                 {"items", json::array({{{"product_id", product_}, {"quantity", 2}, {"unit_price", "1000"}}})}};
    request.update(extra);
    return request;
  }

  // Adds a store_admin user to this store with the encrypted secret. Until this runs, no
  // administrator in the store has a code.
  void give_admin_a_code() {
    auto admin = security::testing::sample_user("gerente", {"store_admin"});
    admin.store_id = store_.store_id();
    admin.security_code = security::encrypt_totp_secret(kAdminSecret);
    store_.db().insert_signed(admin);
  }

  // Creates a customer through the API as the administrator, expects 201 and returns the parsed
  // body.
  json customer(const std::string& name, json extra = json::object()) {
    json request{{"full_name", name}};
    request.update(extra);
    return body(store_.post("/api/customers", admin_, request.dump()), 201);
  }

  // A credit sale row written directly: balance, due date, creation time.
  void owed(std::int64_t customer_id, const char* balance, std::optional<const char*> due, const char* created) {
    // The local_uuid is built from the balance and the creation time, so each call in a test needs
    // its own pair. Subtotal, total and credit balance all take the balance value, and the due
    // date is NULL when absent.
    store_.db().execute(
        "INSERT INTO sales (local_uuid, store_id, user_id, customer_id, subtotal, total, credit_balance,"
        " credit_due_date, payment_method, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'credit', ?, ?)",
        {std::string("u-") + balance + created, store_.store_id(), store_.admin_id(), customer_id, balance, balance,
         balance, due ? std::optional<std::string>(*due) : std::nullopt, created, created});
  }

  // Members initialize in declaration order, so store_ exists before the tokens are built from its
  // user ids. product_ is set in SetUp.
  testing::ApiStore store_{register_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  std::int64_t product_ = 0;
};

TEST_F(SalesRoutesTest, ACreditSaleNeedsACurrentAdministratorCode) {
  const auto customer_id = customer("Marta Gomez").at("id").get<std::int64_t>();
  const json credit{{"payment_method", "credit"}, {"customer_id", customer_id}, {"credit_due_date", "2099-01-31"}};
  // No administrator with a code yet.
  json answer = body(store_.post("/api/sales", operator_, sale(credit).dump()), 403);
  // With no code and no administrator holding one, the credit sale is refused with 403.
  EXPECT_EQ(answer.at("detail"), "credit_admin_authorization_required");
  json with_code = credit;
  with_code["admin_code"] = "12345678";
  // Sending a code while no administrator has one configured is also refused with 403, under a
  // different detail.
  answer = body(store_.post("/api/sales", operator_, sale(with_code).dump()), 403);
  EXPECT_EQ(answer.at("detail"), "admin_2fa_not_configured");

  give_admin_a_code();
  // Once an administrator has a code, a missing code is answered 401 instead of 403.
  answer = body(store_.post("/api/sales", operator_, sale(credit).dump()), 401);
  EXPECT_EQ(answer.at("detail"), "credit_admin_authorization_required");
  answer = body(store_.post("/api/sales", operator_, sale(with_code).dump()), 401);
  // A wrong code is answered 401 with admin_2fa_invalid.
  EXPECT_EQ(answer.at("detail"), "admin_2fa_invalid");
  EXPECT_EQ(body(store_.get("/api/sales", admin_), 200).size(), 0u) << "refused sales leave nothing";

  // With the current code the sale is kept. The credit balance is the whole 2 × 1000 at zero tax,
  // and the sale is recorded under the operator who sent it.
  with_code["admin_code"] = current_code();
  answer = body(store_.post("/api/sales", operator_, sale(with_code).dump()), 201);
  EXPECT_EQ(answer.at("credit_balance"), "2000.00");
  EXPECT_EQ(answer.at("user_id"), store_.operator_id());
  // The customer listing then shows the new balance, the due date and one sale this month.
  json listed = body(store_.get("/api/customers", admin_), 200);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("credit_balance"), "2000.00");
  EXPECT_EQ(listed[0].at("credit_due_date"), "2099-01-31");
  EXPECT_EQ(listed[0].at("monthly_sales_count"), 1);
}

// Asking for a credit sale without any code is not a wrong code: it never
// locks the caller out of the right one.
TEST_F(SalesRoutesTest, CreditSalesSentWithoutACodeDoNotCountAsWrongCodes) {
  give_admin_a_code();
  const auto customer_id = customer("Rosa Diaz").at("id").get<std::int64_t>();
  const json credit{{"payment_method", "credit"}, {"customer_id", customer_id}, {"credit_due_date", "2099-01-31"}};
  // Twelve credit requests without any code, each answered 401.
  for (int i = 0; i < 12; ++i) {
    json answer = body(store_.post("/api/sales", operator_, sale(credit).dump()), 401);
    EXPECT_EQ(answer.at("detail"), "credit_admin_authorization_required");
  }
  json with_code = credit;
  // After them the right code is still accepted with 201.
  with_code["admin_code"] = current_code();
  body(store_.post("/api/sales", operator_, sale(with_code).dump()), 201);
}

// The first free lines ever sold create the shared product behind them; two
// such sales at once must both be kept.
TEST_F(SalesRoutesTest, TheFirstFreeLineSalesAtOnceAreAllKept) {
  // A single free line with a null product_id and a manual name.
  const json free_line = sale({{"items", json::array({{{"product_id", nullptr}, {"manual_name", "Bolsa"},
                                                        {"quantity", 1}, {"unit_price", "200"}}})}});
  std::vector<std::thread> clients;
  // Each thread writes only its own slot; -1 marks a request with no answer.
  std::vector<int> statuses(6, 0);
  for (std::size_t c = 0; c < statuses.size(); ++c) {
    // Six sales are posted at the same moment, each over its own HTTP client.
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", store_.port());
      client.set_read_timeout(30);
      auto result = client.Post("/api/sales", {{"Authorization", admin_}}, free_line.dump(), "application/json");
      statuses[c] = result ? result->status : -1;
    });
  }
  for (auto& client : clients) client.join();
  for (int status : statuses) EXPECT_EQ(status, 201);
  auto s = store_.db().session();
  // All six sales are kept, and their detail lines share one product id, so the product behind
  // free lines was created only once.
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sales"), 6);
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(DISTINCT product_id) FROM sale_details"), 1);
}

TEST_F(SalesRoutesTest, ASaleWithoutATaxRateChargesTheStoresIvaSetting) {
  // Each case gives the store's tax mode and rate settings (nullopt leaves a setting unset), the
  // tax_rate sent (null leaves it out) and the expected tax and total.
  struct Case {
    std::optional<const char*> mode;
    std::optional<const char*> rate;
    json tax_rate;  // null: left out of the request
    const char* tax_total;
    const char* total;
  };
  // Worked numbers: added at 0.19 on 2000 gives 380.00 tax and 2380.00 total, and 0.05 gives
  // 100.00. A rate in the request wins over the mode, even when the mode is none.
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr, "0.00", "2000.00"},  // a new store charges no IVA
      {"none", "0.19", nullptr, "0.00", "2000.00"},
      {"added", "0.19", nullptr, "380.00", "2380.00"},
      {"added", "0.05", nullptr, "100.00", "2100.00"},
      {"added", "0.19", "0", "0.00", "2000.00"},  // a rate in the request is used as sent
      {"none", "0.19", "0.19", "380.00", "2380.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode.value_or("(none)")) + " " + c.tax_rate.dump());
    // Both settings are cleared in every case, so a setting from the previous case cannot leak
    // into this one.
    store_.db().execute("DELETE FROM app_settings WHERE key IN ('sale_tax_mode', 'sale_tax_rate')");
    if (c.mode) store_.db().set_setting("sale_tax_mode", *c.mode);
    if (c.rate) store_.db().set_setting("sale_tax_rate", *c.rate);
    json request = sale();
    // The base sale's tax_rate 0 is removed, so the store's setting decides unless the case sends
    // a rate.
    request.erase("tax_rate");
    if (!c.tax_rate.is_null()) request["tax_rate"] = c.tax_rate;
    const json answer = body(store_.post("/api/sales", admin_, request.dump()), 201);
    EXPECT_EQ(answer.at("tax_total"), c.tax_total);
    EXPECT_EQ(answer.at("total"), c.total);
  }
}

TEST_F(SalesRoutesTest, BodiesOutsideTheRecordAreRefusedWith422) {
  json breakdown = json::array();
  // Twelve coin entries make the cash_breakdown case.
  for (int i = 0; i < 12; ++i) breakdown.push_back({{"type", "coin"}, {"value", 50}, {"quantity", 1}});
  struct Case {
    const char* name;
    json request;
    const char* field;
  };
  // Each case breaks one field. The expected name is the last element of the first error's loc
  // path; the "no items" body leaves out items entirely.
  const Case cases[] = {
      {"quantity 0", sale({{"items", json::array({{{"product_id", product_}, {"quantity", 0}, {"unit_price", 1}}})}}),
       "quantity"},
      {"price with three decimals",
       sale({{"items", json::array({{{"product_id", product_}, {"quantity", 1}, {"unit_price", "1.005"}}})}}),
       "unit_price"},
      {"code of 7 characters", sale({{"admin_code", "1234567"}}), "admin_code"},
      {"twelve breakdown entries", sale({{"cash_breakdown", breakdown}}), "cash_breakdown"},
      {"no items", json{{"store_id", 1}, {"user_id", 1}}, "items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = body(store_.post("/api/sales", admin_, c.request.dump()), 422);
    ASSERT_TRUE(answer.at("detail").is_array());
    EXPECT_EQ(answer.at("detail")[0].at("loc").back(), c.field) << answer.dump();
  }
  // The 422 refusals must leave the product's stock at 50.
  EXPECT_EQ(testing::stock_of(*store_.db().session(), product_, store_.store_id()), core::Decimal::from_int(50));
}

TEST_F(SalesRoutesTest, OperatorsSeeAndSellOnlyAsThemselves) {
  // Store 987654 is not the operator's store, so the sale is refused with 403.
  EXPECT_EQ(body(store_.post("/api/sales", operator_, sale({{"store_id", 987654}}).dump()), 403).at("detail"),
            "store_not_authorized")
      << "an operator sells in their own store";
  // An operator who names the administrator as user_id still gets the sale recorded under the
  // operator, in the operator's store.
  json mine = body(store_.post("/api/sales", operator_, sale({{"user_id", store_.admin_id()}}).dump()), 201);
  EXPECT_EQ(mine.at("store_id"), store_.store_id());
  EXPECT_EQ(mine.at("user_id"), store_.operator_id());
  json theirs = body(store_.post("/api/sales", admin_, sale().dump()), 201);

  const std::string one = "/api/sales/" + std::to_string(theirs.at("id").get<std::int64_t>());
  // The operator may not read the administrator's sale; the administrator may.
  EXPECT_EQ(body(store_.get(one, operator_), 403).at("detail"), "sale_user_required");
  EXPECT_EQ(body(store_.get(one, admin_), 200).at("id"), theirs.at("id"));
  // An unknown id is answered 404.
  EXPECT_EQ(body(store_.get("/api/sales/987654", admin_), 404).at("detail"), "Sale not found");
  // An operator lists only their own sales, while the administrator lists both.
  EXPECT_EQ(body(store_.get("/api/sales", operator_), 200).size(), 1u);
  EXPECT_EQ(body(store_.get("/api/sales", admin_), 200).size(), 2u);

  const std::string history = "/api/sales/history?store_id=" + std::to_string(store_.store_id());
  json listed = body(store_.get(history, operator_), 200);
  ASSERT_EQ(listed.size(), 1u);
  // The history answers amounts as JSON numbers, while the sale answers above give them as
  // strings.
  EXPECT_EQ(listed[0].at("total"), 2000) << "history amounts are numbers";
  EXPECT_EQ(listed[0].at("details")[0].at("product_name"), "Producto GASEOSA");
  EXPECT_EQ(body(store_.get(history + "&user_id=" + std::to_string(store_.operator_id()), admin_), 200).size(), 1u);
  EXPECT_EQ(body(store_.get(history, admin_), 200).size(), 2u);
  // An empty Authorization header and a malformed bearer token are both answered 401 Missing
  // token.
  EXPECT_EQ(body(store_.get(history, ""), 401).at("detail"), "Missing token");
  EXPECT_EQ(body(store_.get(history, "Bearer x.y.z"), 401).at("detail"), "Missing token");
}

// An administrator may record a sale in the name of a seller of their own
// store, and of no one else.
TEST_F(SalesRoutesTest, AnAdministratorNamesOnlyASellerOfTheStore) {
  // The administrator may record a sale under the operator of the same store.
  json named = body(store_.post("/api/sales", admin_, sale({{"user_id", store_.operator_id()}}).dump()), 201);
  EXPECT_EQ(named.at("user_id"), store_.operator_id());
  // An unknown user id is refused with 404 user_not_found.
  EXPECT_EQ(body(store_.post("/api/sales", admin_, sale({{"user_id", 987654}}).dump()), 404).at("detail"),
            "user_not_found");
  // Only the one accepted sale is stored.
  EXPECT_EQ(body(store_.get("/api/sales", admin_), 200).size(), 1u);
}

// The screen previews; the sale's rules are the server's. Flags in the body
// that once steered the engine grant nothing, the product's promotion is
// given even when the screen did not show it, and the answer carries the
// server's figures.
TEST_F(SalesRoutesTest, TheServerDecidesTheDiscountsWhateverTheBodySays) {
  // The product gets a 25 % discount stored on its row.
  store_.db().execute("UPDATE products SET discount_type = 'percentage', discount_value = 25 WHERE id = ?",
                      {product_});
  const auto id = customer("Ana Gomez").at("id").get<std::int64_t>();
  // The body sends the customer along with flags that claim a customer discount and a credit
  // override.
  json answer = body(store_.post("/api/sales", operator_,
                                 sale({{"customer_id", id}, {"customer_discount_applied", true},
                                       {"allow_credit_override", true}})
                                     .dump()),
                     201);
  EXPECT_EQ(answer.at("details")[0].at("discount_total"), "500.00");  // 25 % of 2 × 1000, none sent
  EXPECT_EQ(answer.at("discount_total"), "500.00") << "the customer has no discount of their own";
  EXPECT_EQ(answer.at("total"), "1500.00");
  // The body sent no payment_method, and the answer gives cash.
  EXPECT_EQ(answer.at("payment_method"), "cash");

  // An overdue customer stays refused without an administrator's code,
  // whatever the body claims.
  owed(id, "1000", "2001-01-01", "2001-01-01 10:00:00");
  store_.db().execute("UPDATE customers SET credit_balance = 1000, credit_due_date = '2001-01-01' WHERE id = ?", {id});
  give_admin_a_code();
  const json credit{{"payment_method", "credit"}, {"customer_id", id}, {"credit_due_date", "2099-01-31"},
                    {"allow_credit_override", true}};
  // Even with allow_credit_override in the body, the credit sale needs the administrator's code.
  EXPECT_EQ(body(store_.post("/api/sales", operator_, sale(credit).dump()), 401).at("detail"),
            "credit_admin_authorization_required");
  json with_code = credit;
  with_code["admin_code"] = current_code();
  answer = body(store_.post("/api/sales", operator_, sale(with_code).dump()), 201);
  // This is the new sale's own balance: 2 × 1000 less the 25 %, which is 1500.00.
  EXPECT_EQ(answer.at("credit_balance"), "1500.00") << "an administrator's code lets an overdue customer buy";
}

TEST_F(SalesRoutesTest, AFailedSaleAnswers400AndAClosedRegisterIsRefused) {
  // 51 units exceed the 50 in stock, so the sale is refused with 400 insufficient_stock.
  json answer = body(store_.post("/api/sales", admin_,
                                 sale({{"items", json::array({{{"product_id", product_}, {"quantity", 51},
                                                               {"unit_price", 1}}})}})
                                     .dump()),
                     400);
  EXPECT_EQ(answer.at("detail"), "insufficient_stock");
  // Register 77 of this store is written directly with the closed status.
  store_.db().execute(
      "INSERT INTO cash_registers (id, store_id, user_id, name, opening_amount, status, created_at, updated_at)"
      " VALUES (77, ?, ?, 'Caja 1', 0, 'closed', '2026-01-01 00:00:00', '2026-01-01 00:00:00')",
      {store_.store_id(), store_.admin_id()});
  // A sale on the closed register is refused.
  answer = body(store_.post("/api/sales", admin_, sale({{"cash_register_id", 77}}).dump()), 400);
  EXPECT_EQ(answer.at("detail"), "cash_register_not_open");
  // Once register 77 is open, the same sale is kept.
  store_.db().execute("UPDATE cash_registers SET status = 'open' WHERE id = 77");
  body(store_.post("/api/sales", admin_, sale({{"cash_register_id", 77}}).dump()), 201);
}

TEST_F(SalesRoutesTest, APaymentPaysTheEarliestDueDateFirst) {
  const auto id = customer("Luis Perez").at("id").get<std::int64_t>();
  // Three debts: 10000 due latest, 25000 due earliest, and 5000 with no due date but created
  // first.
  owed(id, "10000", "2099-03-01", "2026-01-01 10:00:00");
  owed(id, "25000", "2099-02-15", "2026-01-02 10:00:00");
  owed(id, "5000", std::nullopt, "2025-12-01 10:00:00");
  const std::string pay = "/api/customers/" + std::to_string(id) + "/payments";
  // A payment of 30000 clears the 25000 debt due earliest, then takes 5000 from the 10000 debt.
  // That leaves 5000 + 5000 = 10000 owed, with the later due date. The debt with no due date is
  // paid after the dated ones.
  json answer = body(store_.post(pay, operator_, json{{"amount", "30000"}}.dump()), 200);
  EXPECT_EQ(answer.at("credit_balance"), "10000.00");
  EXPECT_EQ(answer.at("credit_due_date"), "2099-03-01");
  auto s = store_.db().session();
  // Reads the remaining balance of the one sale row that matches the condition.
  auto owing = [&](const std::string& where) {
    return s->query_one("SELECT credit_balance FROM sales WHERE " + where)->get_decimal("credit_balance", 2);
  };
  EXPECT_EQ(owing("credit_due_date = '2099-03-01'"), core::Decimal::from_string("5000"));
  EXPECT_EQ(owing("credit_due_date = '2099-02-15'"), core::Decimal::from_string("0"));
  EXPECT_EQ(owing("credit_due_date IS NULL"), core::Decimal::from_string("5000"));
  // Ends this session's open transaction before the next payment.
  s->rollback();

  // Paying 50000 on the 10000 still owed leaves a balance of 0, no due date and the activo status.
  answer = body(store_.post(pay, operator_, json{{"amount", "50000"}}.dump()), 200);
  EXPECT_EQ(answer.at("credit_balance"), "0.00");
  EXPECT_EQ(answer.at("credit_due_date"), nullptr);
  EXPECT_EQ(answer.at("status"), "activo");
  // One payment record of 50000 is stored, and no sale keeps a positive balance.
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM customer_payment_records WHERE amount = 50000"), 1);
  EXPECT_EQ(*s->scalar_int("SELECT COUNT(*) FROM sales WHERE credit_balance > 0"), 0);
  s->rollback();

  // Zero and three-decimal amounts are refused with 422, and an unknown customer gets 404.
  body(store_.post(pay, operator_, json{{"amount", "0"}}.dump()), 422);
  body(store_.post(pay, operator_, json{{"amount", "1.001"}}.dump()), 422);
  EXPECT_EQ(body(store_.post("/api/customers/987654/payments", operator_, json{{"amount", 1}}.dump()), 404)
                .at("detail"),
            "customer_not_found");
  // The history totals 10000 + 25000 + 5000 = 40000 spent and 0 pending across the three sales.
  // The last visit is the latest creation time, written with a T separator.
  json history = body(store_.get("/api/customers/" + std::to_string(id) + "/history", admin_), 200);
  EXPECT_EQ(history.at("total_spent"), "40000.00");
  EXPECT_EQ(history.at("pending_balance"), "0.00");
  EXPECT_EQ(history.at("sales").size(), 3u);
  EXPECT_EQ(history.at("last_visit"), "2026-01-02T10:00:00");
}

TEST_F(SalesRoutesTest, ListingMarksOverdueCustomersAndWritesOnlyChangedRows) {
  const auto late = customer("Ana Late").at("id").get<std::int64_t>();
  const auto fine = customer("Bea Fine").at("id").get<std::int64_t>();
  // Yesterday is computed from the local date, so the debt below is overdue by exactly one day.
  const std::string yesterday = core::format_date(core::Date{
      std::chrono::sys_days(core::local_today()) - std::chrono::days(1)});
  owed(late, "1000", yesterday.c_str(), "2026-01-01 10:00:00");
  // Every customer's updated_at is set to an old value, so any write made by the listing would
  // show.
  store_.db().execute("UPDATE customers SET updated_at = '2000-01-01 00:00:00'");
  json listed = body(store_.get("/api/customers", admin_), 200);
  ASSERT_EQ(listed.size(), 2u);
  // The customer with a past-due debt is listed as moroso, with the debt as balance; the other one
  // stays activo.
  EXPECT_EQ(listed[0].at("status"), "moroso");
  EXPECT_EQ(listed[0].at("credit_balance"), "1000.00");
  EXPECT_EQ(listed[1].at("status"), "activo");
  auto s = store_.db().session();
  // The unchanged customer keeps the old updated_at, so listing wrote only the row whose status
  // changed.
  EXPECT_EQ(s->query_one("SELECT updated_at FROM customers WHERE id = ?", {fine})->get_datetime("updated_at"),
            *core::parse_utc_storage("2000-01-01 00:00:00"))
      << "an unchanged customer is not written";
  s->rollback();
  // Paying off the 1000 turns the overdue customer back to activo on the next listing.
  body(store_.post("/api/customers/" + std::to_string(late) + "/payments", admin_, json{{"amount", 1000}}.dump()),
       200);
  listed = body(store_.get("/api/customers", admin_), 200);
  EXPECT_EQ(listed[0].at("status"), "activo");
}

TEST_F(SalesRoutesTest, SearchAndDocumentNumbers) {
  // Two customers: one with a document and a phone, one with a blank document and an explicit
  // store id.
  customer("José Álvarez", {{"document_number", "1010"}, {"phone", "3001234567"}});
  customer("MARÍA Ruiz", {{"document_number", "  "}, {"store_id", store_.store_id()}});
  std::int64_t other_store = 0;
  {
    auto s = store_.db().session();
    // A second store and a customer of it are written straight into the database.
    other_store = s->insert_returning_id(
        "INSERT INTO stores (name, code, is_active, created_at, updated_at) VALUES ('Otra', 'OTRA', TRUE, ?, ?)",
        {core::utc_now(), core::utc_now()});
    // A customer of the other store: no caller of this store lists it.
    s->execute(
        "INSERT INTO customers (store_id, full_name, status, credit_balance, has_discount, discount_percentage, "
        "discount_min_monthly_sales, created_at, updated_at) VALUES (?, 'Pedro Otro', 'activo', 0, FALSE, 0, 0, ?, ?)",
        {other_store, core::utc_now(), core::utc_now()});
    s->commit();
  }
  // The administrator may not create a customer in the other store.
  EXPECT_EQ(body(store_.post("/api/customers", admin_, json{{"full_name", "Ana Otra"}, {"store_id", other_store}}.dump()),
                 403)
                .at("detail"),
            "store_not_authorized");
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const std::string store = "store_id=" + std::to_string(store_.store_id());
  // Queries are URL-encoded. Matching ignores case and accents, 1234 matches part of the phone and
  // 1010 the document. A query of only spaces lists every customer, and the other store's customer
  // never appears. Names are expected in exactly this order.
  const Case cases[] = {
      {"q=JOS%C3%89", {"José Álvarez"}},
      {"q=mar%C3%ADa", {"MARÍA Ruiz"}},
      {"q=jose%20alvarez", {"José Álvarez"}},  // accents ignored, as people type
      {"q=MARIA", {"MARÍA Ruiz"}},
      {"q=1234", {"José Álvarez"}},
      {"q=1010", {"José Álvarez"}},
      {"q=%20%20", {"José Álvarez", "MARÍA Ruiz"}},
      {"q=pedro", {}},
      {"q=zzz", {}},
      {store.c_str(), {"José Álvarez", "MARÍA Ruiz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    json listed = body(store_.get(std::string("/api/customers?") + c.query, operator_), 200);
    std::vector<std::string> names;
    for (const auto& customer : listed) names.push_back(customer.at("full_name"));
    EXPECT_EQ(names, c.names);
  }
  json blank = body(store_.get("/api/customers?q=Ruiz", operator_), 200)[0];
  EXPECT_EQ(blank.at("document_number"), nullptr) << "a blank document is stored as null";
  // Creating a customer with an existing document is refused with 409.
  EXPECT_EQ(body(store_.post("/api/customers", admin_, json{{"full_name", "Otra"}, {"document_number", "1010"}}.dump()),
                 409)
                .at("detail"),
            "customer_document_duplicated");
  const std::string patch = "/api/customers/" + std::to_string(blank.at("id").get<std::int64_t>());
  // Patching to another customer's document is refused with 409, while a new document is accepted.
  EXPECT_EQ(body(store_.patch(patch, admin_, json{{"document_number", "1010"}}.dump()), 409).at("detail"),
            "customer_document_duplicated");
  EXPECT_EQ(body(store_.patch(patch, admin_, json{{"document_number", "2020"}}.dump()), 200).at("document_number"),
            "2020");
  // Sending the customer's own document again is not a duplicate, and a discount of 12.5 is
  // answered as "12.50".
  EXPECT_EQ(body(store_.patch(patch, admin_, json{{"document_number", "2020"}, {"discount_percentage", 12.5}}.dump()),
                 200)
                .at("discount_percentage"),
            "12.50");
  // Operators may not patch customers. A discount over 100 and the two-letter name "Al" are both
  // refused with 422.
  body(store_.patch(patch, operator_, json{{"notes", "x"}}.dump()), 403);
  body(store_.patch(patch, admin_, json{{"discount_percentage", 101}}.dump()), 422);
  body(store_.post("/api/customers", admin_, json{{"full_name", "Al"}}.dump()), 422);
}

TEST_F(SalesRoutesTest, MonthlySalesCountStartsAtLocalMidnightOfTheFirst) {
  // TZ is set to a fixed zone for this test, and the guard restores it when the test ends.
  testing::EnvGuard tz("TZ", "America/Bogota");  // UTC-5, no daylight saving
  const auto id = customer("Carla Mes").at("id").get<std::int64_t>();
  // The clock is fixed at a local midnight in the same month as the sale rows below.
  core::set_clock_for_tests(core::local_midnight_utc(core::Date{std::chrono::year{2026}, std::chrono::month{3},
                                                                std::chrono::day{10}}));
  // 00:00 of 1 March in Bogota is 05:00 UTC.
  owed(id, "1", std::nullopt, "2026-03-01 04:59:59.999999");
  owed(id, "2", std::nullopt, "2026-03-01 05:00:00.000000");
  owed(id, "3", std::nullopt, "2026-03-09 12:00:00.000000");
  json listed = body(store_.get("/api/customers", admin_), 200);
  // The clock is reset before any ASSERT can return early, so a failing check cannot leave it
  // fixed for later tests.
  core::set_clock_for_tests(std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  // Only the rows at and after local midnight of the first count, so the count is 2.
  EXPECT_EQ(listed[0].at("monthly_sales_count"), 2);
}

}  // namespace
}  // namespace tikro::api
