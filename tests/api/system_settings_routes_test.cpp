// The store settings under /api/system through real HTTP on a throw-away store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/system.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Each test builds a new ApiStore with only the system settings routes registered; admin_ holds a
// bearer header for the store administrator and operator_ one for the operator.
class SystemSettingsRoutesTest : public ::testing::Test {
 protected:
  // A missing answer is recorded as a failure and yields a null JSON value, so the caller's
  // comparison fails instead of dereferencing an empty result; a body that is not JSON makes
  // json::parse throw.
  json body_of(const httplib::Result& answer) {
    EXPECT_TRUE(answer);
    return answer ? json::parse(answer->body) : json();
  }
  // Reads the raw text row in app_settings for one key, or nullopt when no row exists, which lets
  // a test tell a stored value apart from a default the route fills in on reading.
  std::optional<std::string> stored(const std::string& key) {
    db::Session s(store_.db().engine(), db::Intent::kRead);
    return s.scalar_text("SELECT value FROM app_settings WHERE key = ?", {key});
  }

  // Members are built in declaration order, and admin_ and operator_ ask store_ for user ids, so
  // store_ must stay declared above them.
  testing::ApiStore store_{register_system_settings_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
};

// An empty token string sends no Authorization header, so currency, credit and receipt settings
// are read anonymously here, while the business mode is asked for as the operator.
TEST_F(SystemSettingsRoutesTest, AFreshStoreAnswersTheDefaults) {
  EXPECT_EQ(body_of(store_.get("/api/system/currency", "")), json({{"currency", "COP"}}));
  EXPECT_EQ(body_of(store_.get("/api/system/credit-settings", "")), json({{"max_debt", 0}}));
  EXPECT_EQ(body_of(store_.get("/api/system/business-mode", operator_)), json({{"mode", "retail"}}));
  EXPECT_EQ(body_of(store_.get("/api/system/receipt-parameters", "")),
            json({{"commercial_name", ""},
                  {"phone", ""},
                  {"address", ""},
                  {"logo", ""},
                  {"footer_message", "Gracias por su compra."},
                  {"auto_print", false},
                  {"default_cash_register", "Caja 1"}}));
}

TEST_F(SystemSettingsRoutesTest, WritesNeedTheStoreAdministrator) {
  struct Case {
    std::string path;
    std::string body;
  };
  // Each body is valid for its route, so the refusals below come only from the caller's role and
  // not from validation.
  const Case cases[] = {
      {"/api/system/currency", R"({"currency":"USD"})"},
      {"/api/system/business-mode", R"({"mode":"billiards"})"},
      {"/api/system/credit-settings", R"({"max_debt":5})"},
      {"/api/system/receipt-parameters", R"({"phone":"300"})"},
      {"/api/system/tax-settings", R"({"charges_tax":true})"},
      {"/api/system/counter-settings", R"({"sell_without_register":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Without a token the answer is 401; the operator is signed in but lacks the role, so 403 with
    // a fixed detail.
    auto anonymous = store_.put(c.path, "", c.body);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    auto as_operator = store_.put(c.path, operator_, c.body);
    ASSERT_TRUE(as_operator);
    EXPECT_EQ(as_operator->status, 403);
    EXPECT_EQ(json::parse(as_operator->body), json({{"detail", "Insufficient role"}}));
  }
  // Only the one named key is left out of the count; any other row would mean a refused request
  // still wrote something.
  db::Session s(store_.db().engine(), db::Intent::kRead);
  EXPECT_EQ(s.scalar_int("SELECT count(*) FROM app_settings WHERE key <> 'user_integrity_initialized_v1'"), 0)
      << "a refused write leaves nothing";
  // The read session is closed before the administrator's writes below reach the same store.
  s.close();

  // The same bodies that were refused now succeed, which shows the refusals came from the role
  // alone.
  for (const auto& c : cases) {
    auto as_admin = store_.put(c.path, admin_, c.body);
    ASSERT_TRUE(as_admin);
    EXPECT_EQ(as_admin->status, 200) << c.path << " " << as_admin->body;
  }
  auto anonymous_mode = store_.get("/api/system/business-mode", "");
  ASSERT_TRUE(anonymous_mode);
  EXPECT_EQ(anonymous_mode->status, 401) << "reading the mode needs a member of the staff";
}

TEST_F(SystemSettingsRoutesTest, CurrencyTakesOnlyTheSevenUpperCaseCodes) {
  // Lower case, an unknown code, the empty string and mixed case all fail validation with 422, and
  // none of them leaves a store_currency row.
  for (const char* refused : {"usd", "XYZ", "", "Usd"}) {
    auto answer = store_.put("/api/system/currency", admin_, json({{"currency", refused}}).dump());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422) << refused;
  }
  EXPECT_EQ(stored("store_currency"), std::nullopt);
  // The loop ends on COP, so the last write stores the same code a fresh store answers by default.
  for (const char* code : {"USD", "EUR", "MXN", "PEN", "CLP", "ARS", "COP"}) {
    EXPECT_EQ(body_of(store_.put("/api/system/currency", admin_, json({{"currency", code}}).dump())),
              json({{"currency", code}}));
    EXPECT_EQ(body_of(store_.get("/api/system/currency", "")), json({{"currency", code}}));
  }
}

TEST_F(SystemSettingsRoutesTest, CreditLimitIsAWholeNumberNotBelowZero) {
  // A negative number, a fraction and a string are each refused with 422.
  for (const char* refused : {R"({"max_debt":-1})", R"({"max_debt":2.5})", R"({"max_debt":"abc"})"}) {
    auto answer = store_.put("/api/system/credit-settings", admin_, refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422) << refused;
  }
  EXPECT_EQ(body_of(store_.put("/api/system/credit-settings", admin_, R"({"max_debt":250000})")),
            json({{"max_debt", 250000}}));
  // The limit is stored as decimal text, so 250000 becomes the row "250000".
  EXPECT_EQ(stored("credit_max_debt"), "250000");
  EXPECT_EQ(body_of(store_.get("/api/system/credit-settings", "")), json({{"max_debt", 250000}}));
  // An empty object is accepted and writes the default, replacing 250000 with 0.
  EXPECT_EQ(body_of(store_.put("/api/system/credit-settings", admin_, "{}")), json({{"max_debt", 0}}))
      << "max_debt defaults to 0";
  // A fractional value written straight into the row is rounded when read back: "3.5" answers 4.
  store_.db().set_setting("credit_max_debt", "3.5");
  EXPECT_EQ(body_of(store_.get("/api/system/credit-settings", "")), json({{"max_debt", 4}}));
}

TEST_F(SystemSettingsRoutesTest, IvaIsNotChargedUntilTheStoreChoosesIt) {
  // The rate has a default even while tax is off, and effective_rate is "0" whenever charges_tax
  // is false.
  EXPECT_EQ(body_of(store_.get("/api/system/tax-settings", operator_)),
            json({{"charges_tax", false}, {"rate", "0.19"}, {"effective_rate", "0"}}));
  // Refused: a rate above 1, a negative rate, a rate with five decimal places, and a charges_tax
  // that is not a boolean.
  for (const char* refused : {R"({"charges_tax":true,"rate":"1.5"})", R"({"charges_tax":true,"rate":"-0.1"})",
                              R"({"charges_tax":true,"rate":"0.12345"})", R"({"charges_tax":"si"})"}) {
    auto answer = store_.put("/api/system/tax-settings", admin_, refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422) << refused;
  }
  EXPECT_EQ(body_of(store_.put("/api/system/tax-settings", admin_, R"({"charges_tax":true,"rate":"0.05"})")),
            json({{"charges_tax", true}, {"rate", "0.05"}, {"effective_rate", "0.05"}}));
  // Charging tax is stored as the mode "added" next to the rate text.
  EXPECT_EQ(stored("sale_tax_mode"), "added");
  EXPECT_EQ(stored("sale_tax_rate"), "0.05");
  // Switching IVA off keeps the rate for the next time it is switched on.
  EXPECT_EQ(body_of(store_.put("/api/system/tax-settings", admin_, R"({"charges_tax":false,"rate":"0.05"})")),
            json({{"charges_tax", false}, {"rate", "0.05"}, {"effective_rate", "0"}}));
  // With the mode row saying "added" and a rate row that does not parse, the answer falls back to
  // the 0.19 default for both rate and effective_rate.
  store_.db().set_setting("sale_tax_rate", "no es un numero");
  store_.db().set_setting("sale_tax_mode", "added");
  EXPECT_EQ(body_of(store_.get("/api/system/tax-settings", operator_)),
            json({{"charges_tax", true}, {"rate", "0.19"}, {"effective_rate", "0.19"}}))
      << "an unreadable rate reads as the default";
}

// The flag defaults to false for a staff reader and reads true after one administrator write.
TEST_F(SystemSettingsRoutesTest, SellingWithoutARegisterIsOffUntilAllowed) {
  EXPECT_EQ(body_of(store_.get("/api/system/counter-settings", operator_)), json({{"sell_without_register", false}}));
  EXPECT_EQ(body_of(store_.put("/api/system/counter-settings", admin_, R"({"sell_without_register":true})")),
            json({{"sell_without_register", true}}));
  EXPECT_EQ(body_of(store_.get("/api/system/counter-settings", operator_)), json({{"sell_without_register", true}}));
}

TEST_F(SystemSettingsRoutesTest, AReceiptWriteIsAFullReplacement) {
  const json full{{"commercial_name", "Billares El Taco"},
                  {"phone", "3001234567"},
                  {"address", "Calle 10 # 5-20"},
                  {"logo", "El mejor taco del barrio"},
                  {"footer_message", "Vuelva pronto"},
                  {"auto_print", true},
                  {"default_cash_register", "Tikro Sendo"}};
  // All seven fields round-trip unchanged through a write.
  EXPECT_EQ(body_of(store_.put("/api/system/receipt-parameters", admin_, full.dump())), full);

  const json only_phone{{"phone", "3119876543"}};
  const json expected{{"commercial_name", ""},
                      {"phone", "3119876543"},
                      {"address", ""},
                      {"logo", ""},
                      {"footer_message", "Gracias por su compra."},
                      {"auto_print", false},
                      {"default_cash_register", "Caja 1"}};
  // Fields left out of the body are not kept from the previous write: they return to the
  // fresh-store defaults, and only the phone carries the new value.
  EXPECT_EQ(body_of(store_.put("/api/system/receipt-parameters", admin_, only_phone.dump())), expected);
  EXPECT_EQ(body_of(store_.get("/api/system/receipt-parameters", "")), expected);
  // Fields at their default still get a row, so an empty name is stored as "" rather than missing.
  EXPECT_EQ(stored("receipt_commercial_name"), "") << "every key is written";
  EXPECT_EQ(stored("receipt_auto_print"), "false");
  EXPECT_EQ(stored("receipt_footer_message"), "Gracias por su compra.");

  // Writing the plain default_cash_register row directly does not change what the receipt answer
  // shows for that field, while the row itself keeps the written text.
  store_.db().set_setting("default_cash_register", "Caja 2");
  EXPECT_EQ(body_of(store_.get("/api/system/receipt-parameters", "")).at("default_cash_register"), "Tikro Sendo");
  EXPECT_EQ(stored("default_cash_register"), "Caja 2");
}

TEST_F(SystemSettingsRoutesTest, LeavingBilliardsWaitsForOpenTableAccounts) {
  // Entering billiards is accepted with no open accounts to check.
  EXPECT_EQ(body_of(store_.put("/api/system/business-mode", admin_, R"({"mode":"billiards"})")),
            json({{"mode", "billiards"}}));
  {
    // The session is scoped so its commit lands before the next request looks for open table
    // accounts.
    auto s = store_.db().session();
    const auto table = testing::insert_venue_table(*s, store_.store_id(), "Mesa 1");
    testing::insert_table_account(*s, store_.store_id(), table, store_.operator_id(), "open");
    s->commit();
  }
  // One open account is enough to refuse leaving billiards with 409 and a fixed detail, and the
  // mode read afterwards is unchanged.
  auto refused = store_.put("/api/system/business-mode", admin_, R"({"mode":"retail"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(json::parse(refused->body),
            json({{"detail", "Cierra las cuentas de las mesas antes de cambiar la modalidad."}}));
  EXPECT_EQ(body_of(store_.get("/api/system/business-mode", operator_)), json({{"mode", "billiards"}}));

  // An empty body means retail, so it meets the same open-account refusal.
  auto defaulted = store_.put("/api/system/business-mode", admin_, "{}");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->status, 409) << "mode defaults to retail";

  EXPECT_EQ(body_of(store_.put("/api/system/business-mode", admin_, R"({"mode":"billiards"})")),
            json({{"mode", "billiards"}}))
      << "switching to billiards is always allowed";
  // An unknown mode fails validation with 422, and the mode row, kept per store under a key built
  // from the store id, still says billiards.
  auto unknown = store_.put("/api/system/business-mode", admin_, R"({"mode":"casino"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 422);
  EXPECT_EQ(stored("store:" + std::to_string(store_.store_id()) + ":business_mode"), "billiards");
}

TEST_F(SystemSettingsRoutesTest, AnAdministratorWithoutAStoreIsRefused) {
  // The user has the administrator role but no store, which is refused with 403 on reads as well
  // as writes.
  auto user = security::testing::sample_user("sin_tienda", {"store_admin"});
  user.store_id = std::nullopt;
  const std::string token = testing::ApiStore::bearer(store_.db().insert_signed(user));
  // ASSERT_TRUE inside the lambda only returns from the lambda, not the test, so both calls below
  // are always checked.
  auto check = [](const httplib::Result& answer) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(json::parse(answer->body), json({{"detail", "Usuario sin tienda autorizada."}}));
  };
  check(store_.put("/api/system/business-mode", token, R"({"mode":"billiards"})"));
  check(store_.get("/api/system/business-mode", token));
}

}  // namespace
}  // namespace tikro::api
