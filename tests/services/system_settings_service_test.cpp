// The key-value settings on a real store brought up by the start-up routine.
#include "backend/services/system_settings_service.hpp"

#include <gtest/gtest.h>

#include "backend/core/error.hpp"
#include "backend/core/settings.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/user_db.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::services {
namespace {

using security::testing::UserDb;

// Checks read through sessions of their own, which do not wait for the
// write lock that the session under test may hold.
class SystemSettingsServiceTest : public ::testing::Test {
 protected:
  // Checks go through their own read sessions (see the class comment), so they show only committed
  // rows.
  std::unique_ptr<db::Session> reader() { return std::make_unique<db::Session>(db_.engine(), db::Intent::kRead); }
  std::optional<std::string> stored(const std::string& key) {
    return reader()->scalar_text("SELECT value FROM app_settings WHERE key = ?", {key});
  }
  std::optional<std::string> stored_description(const std::string& key) {
    return reader()->scalar_text("SELECT description FROM app_settings WHERE key = ?", {key});
  }
  // The lowest store id, taken as the store whose business mode is read and written.
  std::int64_t store_id() { return *reader()->scalar_int("SELECT min(id) FROM stores"); }

  UserDb db_;
};

// With no stored rows, get gives nullopt while each typed reader gives its default. For example,
// the currency reads COP, the credit limit "0", the mode retail and the receipt footer and
// register their fixed texts.
TEST_F(SystemSettingsServiceTest, AFreshStoreReadsTheDefaults) {
  auto s = db_.session();
  SystemSettingsService settings(*s);
  EXPECT_EQ(settings.store_currency(), "COP");
  EXPECT_EQ(settings.credit_max_debt(), "0");
  EXPECT_EQ(settings.business_mode(store_id()), "retail");
  EXPECT_EQ(settings.mobile_session_id(), "");
  EXPECT_EQ(settings.nimbra_api_url(), OFFICIAL_NIMBRA_API_URL);
  EXPECT_EQ(settings.get("store_currency"), std::nullopt);

  const ReceiptParameters receipt = settings.receipt_parameters();
  EXPECT_EQ(receipt.commercial_name, "");
  EXPECT_EQ(receipt.phone, "");
  EXPECT_EQ(receipt.address, "");
  EXPECT_EQ(receipt.logo, "");
  EXPECT_EQ(receipt.footer_message, "Gracias por su compra.");
  EXPECT_FALSE(receipt.auto_print);
  EXPECT_EQ(receipt.default_cash_register, "Caja 1");
}

// A stored empty string reads as the default in every typed reader, while get returns the raw
// empty text.
TEST_F(SystemSettingsServiceTest, EmptyStoredValuesReadAsTheDefaults) {
  auto s = db_.session();
  SystemSettingsService settings(*s);
  settings.set("store_currency", "");
  settings.set("credit_max_debt", "");
  settings.set("receipt_footer_message", "");
  settings.set("default_cash_register", "");
  settings.set(business_mode_key(store_id()), "");
  EXPECT_EQ(settings.get("store_currency"), "") << "get() gives the stored text as it is";
  EXPECT_EQ(settings.store_currency(), "COP");
  EXPECT_EQ(settings.credit_max_debt(), "0");
  EXPECT_EQ(settings.receipt_parameters().footer_message, "Gracias por su compra.");
  EXPECT_EQ(settings.receipt_parameters().default_cash_register, "Caja 1");
  EXPECT_EQ(settings.business_mode(store_id()), "retail");
}

// set updates the existing row when the key already exists. The second write keeps the id and
// created_at and moves updated_at by the clock's 100 seconds. Because it passes no description,
// the stored description becomes null.
TEST_F(SystemSettingsServiceTest, SetInsertsThenOverwritesAndAnOmittedDescriptionClearsIt) {
  testing::FixedClock clock(1'780'000'000);
  auto s = db_.session();
  SystemSettingsService settings(*s);
  const AppSetting first = settings.set("custom_key", "uno", "Una nota.");
  EXPECT_EQ(first.key, "custom_key");
  EXPECT_EQ(first.value, "uno");
  EXPECT_EQ(first.description, "Una nota.");

  clock.set(1'780'000'100);
  const AppSetting second = settings.set("custom_key", "dos");
  EXPECT_EQ(second.id, first.id) << "the row is overwritten, not duplicated";
  EXPECT_EQ(second.value, "dos");
  EXPECT_EQ(second.description, std::nullopt);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.updated_at - first.updated_at, std::chrono::seconds(100));
  EXPECT_EQ(settings.get("Custom_Key"), std::nullopt) << "keys are case-sensitive";

  // Committed: another session sees it, with no duplicate row.
  auto other = reader();
  // One row with the key, seen from another session, shows that set committed without duplicating
  // the row.
  EXPECT_EQ(other->scalar_int("SELECT count(*) FROM app_settings WHERE key = 'custom_key'"), 1);
  EXPECT_EQ(stored("custom_key"), "dos");
  EXPECT_EQ(stored_description("custom_key"), std::nullopt);
}

// set commits the whole session, including the caller's pending insert, so the later rollback
// cannot undo that insert.
TEST_F(SystemSettingsServiceTest, SetCommitsWhatTheCallerLeftPendingInTheSession) {
  auto s = db_.session();
  s->execute("INSERT INTO app_settings (key, value, created_at, updated_at) VALUES ('pending', 'x', ?, ?)",
             {core::utc_now(), core::utc_now()});
  SystemSettingsService(*s).set("store_currency", "EUR");
  s->rollback();
  EXPECT_EQ(stored("pending"), "x");
}

// The input is parsed as a decimal, clamped at zero and rounded to a whole number half-to-even.
// 2.5 becomes 2, 3.5 becomes 4, 0.5 becomes 0 and 1.5 becomes 2, while 2.51 rounds up to 3. An
// exponent form is read (1e3 gives 1000), spaces are trimmed, and unparsable or empty text gives
// 0.
TEST_F(SystemSettingsServiceTest, CreditLimitIsAWholeNumberNeverBelowZeroRoundedHalfToEven) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"2.5", "2"}, {"3.5", "4"}, {"-10", "0"}, {"abc", "0"}, {"", "0"},   {"150000", "150000"},
      {"0.5", "0"}, {"1.5", "2"}, {"2.51", "3"}, {"1e3", "1000"}, {" 7 ", "7"}, {"-0.4", "0"},
  };
  auto s = db_.session();
  SystemSettingsService settings(*s);
  for (const auto& c : cases) {
    const AppSetting row = settings.set_credit_max_debt(c.input);
    EXPECT_EQ(row.value, c.expected) << "input " << c.input;
    EXPECT_EQ(settings.credit_max_debt(), c.expected) << "input " << c.input;
    // Each write also stores the fixed description of the credit limit.
    EXPECT_EQ(row.description, "Tope maximo de deuda permitido para cuentas a fiar.");
  }
}

// The currency code is upper-cased on write, and its fixed description is stored with it.
TEST_F(SystemSettingsServiceTest, CurrencyIsStoredUpperCaseWithItsDescription) {
  auto s = db_.session();
  SystemSettingsService settings(*s);
  const AppSetting row = settings.set_store_currency("usd");
  EXPECT_EQ(row.value, "USD");
  EXPECT_EQ(row.description, "Moneda local usada para precios y exportaciones del POS.");
  EXPECT_EQ(settings.store_currency(), "USD");
}

// Only fields set in the update are written, each with its own description. The address written
// earlier by plain set keeps its value and its null description. The phone, never written, stays
// absent. The result is a full read-back, absent fields included.
TEST_F(SystemSettingsServiceTest, ReceiptWriterWritesOnlyPresentFieldsInOrderWithTheirDescriptions) {
  auto s = db_.session();
  SystemSettingsService settings(*s);
  settings.set("receipt_address", "Calle 1");
  ReceiptParametersUpdate update;
  update.commercial_name = "Billares El Taco";
  update.auto_print = true;
  update.default_cash_register = "Tikro Sendo";
  const ReceiptParameters read = settings.set_receipt_parameters(update);
  EXPECT_EQ(read.commercial_name, "Billares El Taco");
  EXPECT_EQ(read.address, "Calle 1") << "an absent field is left as stored";
  EXPECT_TRUE(read.auto_print);
  EXPECT_EQ(read.default_cash_register, "Tikro Sendo");
  // The boolean is stored as the text "true".
  EXPECT_EQ(stored("receipt_auto_print"), "true");
  EXPECT_EQ(stored("receipt_phone"), std::nullopt);
  EXPECT_EQ(stored_description("receipt_commercial_name"), "Nombre comercial impreso en comprobantes.");
  EXPECT_EQ(stored_description("receipt_auto_print"), "Impresion automatica de comprobantes.");
  EXPECT_EQ(stored_description("default_cash_register"), "Caja por defecto del POS.");
  EXPECT_EQ(stored_description("receipt_address"), std::nullopt);

  // Written in the fixed order: their ids rise with it.
  auto rows = reader()->query(
      "SELECT key FROM app_settings WHERE key IN ('receipt_commercial_name', 'receipt_auto_print', "
      "'default_cash_register') ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].get_text("key"), "receipt_commercial_name");
  EXPECT_EQ(rows[1].get_text("key"), "receipt_auto_print");
  EXPECT_EQ(rows[2].get_text("key"), "default_cash_register");

  // The update is reset so only auto_print is present. The false value is written as the text
  // "false".
  update = {};
  update.auto_print = false;
  settings.set_receipt_parameters(update);
  EXPECT_EQ(stored("receipt_auto_print"), "false");
}

// On read, "Caja 2" becomes "Tikro Sendo" and "Caja principal" becomes "Caja 1", while the stored
// text stays unchanged. auto_print reads true for "true" in any letter case; "1" and "yes" read
// false.
TEST_F(SystemSettingsServiceTest, StoredReceiptValuesAreReadWithLegacyNamesTranslated) {
  struct Case {
    std::string stored_register;
    std::string read_register;
    std::string stored_auto_print;
    bool read_auto_print;
  };
  const Case cases[] = {
      {"Caja 2", "Tikro Sendo", "TRUE", true},
      {"Caja principal", "Caja 1", "True", true},
      {"Caja 1", "Caja 1", "1", false},
      {"Tikro Sendo", "Tikro Sendo", "yes", false},
      {"Caja Bar", "Caja Bar", "false", false},
  };
  auto s = db_.session();
  SystemSettingsService settings(*s);
  for (const auto& c : cases) {
    settings.set("default_cash_register", c.stored_register);
    settings.set("receipt_auto_print", c.stored_auto_print);
    const ReceiptParameters read = settings.receipt_parameters();
    EXPECT_EQ(read.default_cash_register, c.read_register) << c.stored_register;
    EXPECT_EQ(read.auto_print, c.read_auto_print) << c.stored_auto_print;
    EXPECT_EQ(stored("default_cash_register"), c.stored_register) << "the stored name is not rewritten";
  }
}

// Only an exact match is mobile. A different letter case, a trailing space or an empty name is
// not.
TEST(CashRegisterNamesTest, OnlyThePhoneRegisterAndItsOlderNameAreMobile) {
  struct Case {
    std::string name;
    bool mobile;
  };
  const Case cases[] = {{"Tikro Sendo", true}, {"Caja 2", true},     {"Caja 1", false},
                        {"Caja principal", false}, {"tikro sendo", false}, {"Caja 2 ", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_mobile_cash_register(c.name), c.mobile) << "'" << c.name << "'";
}

// Trailing slashes are stripped from the stored URL, and any path before them is kept. Each
// retired address, with or without a trailing slash, reads as the official one.
TEST_F(SystemSettingsServiceTest, CloudBaseUrlIsNormalisedAndRetiredAddressesReadAsTheOfficialOne) {
  struct Case {
    std::string stored;
    std::string read;
  };
  std::vector<Case> cases = {
      {"https://cloud.shop.example//", "https://cloud.shop.example"},
      {"https://cloud.shop.example/api/", "https://cloud.shop.example/api"},
  };
  for (std::string_view retired : LEGACY_NIMBRA_API_URLS) {
    cases.push_back({std::string(retired), std::string(OFFICIAL_NIMBRA_API_URL)});
    cases.push_back({std::string(retired) + "/", std::string(OFFICIAL_NIMBRA_API_URL)});
  }
  auto s = db_.session();
  SystemSettingsService settings(*s);
  for (const auto& c : cases) {
    settings.set(NIMBRA_API_URL_KEY, c.stored);
    EXPECT_EQ(settings.nimbra_api_url(), c.read) << c.stored;
  }

  // set_nimbra_api_url normalises on write as well. A retired address with extra slashes is stored
  // as the official URL with a non-empty description.
  const AppSetting written = settings.set_nimbra_api_url(std::string(LEGACY_NIMBRA_API_URLS[2]) + "///");
  EXPECT_EQ(written.value, OFFICIAL_NIMBRA_API_URL);
  EXPECT_TRUE(written.description && !written.description->empty());
  EXPECT_EQ(settings.set_nimbra_api_url("https://own.example/").value, "https://own.example");
}

// With no usable stored value, the installation's NIMBRA_SYNC_URL is used without its trailing
// slash. A stored value takes precedence. Settings are reset before use so the new variable is
// read, and again at the end so later tests do not see it.
TEST_F(SystemSettingsServiceTest, CloudBaseUrlFallsBackToTheInstallationSetting) {
  db_.secrets().isolated().env().set("NIMBRA_SYNC_URL", "https://installation.example/");
  core::reset_settings_for_tests();
  auto s = db_.session();
  SystemSettingsService settings(*s);
  EXPECT_EQ(settings.nimbra_api_url(), "https://installation.example");
  settings.set(NIMBRA_API_URL_KEY, "");
  EXPECT_EQ(settings.nimbra_api_url(), "https://installation.example") << "an empty stored value counts as absent";
  settings.set(NIMBRA_API_URL_KEY, "https://store.example");
  EXPECT_EQ(settings.nimbra_api_url(), "https://store.example");
  core::reset_settings_for_tests();
}

// Adds an operator user and a table in the first store, committed through a session of its own.
// open_account then adds an open table account on that table.
class BusinessModeTest : public SystemSettingsServiceTest {
 protected:
  void SetUp() override {
    user_id_ = db_.insert(security::testing::sample_user("cajero", {"operator"}));
    auto s = db_.session();
    table_id_ = testing::insert_venue_table(*s, store_id(), "Mesa 1");
    s->commit();
  }
  void open_account() {
    auto s = db_.session();
    testing::insert_table_account(*s, store_id(), table_id_, user_id_, "open");
    s->commit();
  }
  std::int64_t user_id_ = 0;
  std::int64_t table_id_ = 0;
};

// Switching to billiards always succeeds. Leaving it while an open table account exists is refused
// with the Spanish message as its code, and the stored mode stays billiards even after the
// rollback.
TEST_F(BusinessModeTest, LeavingBilliardsWithAnOpenAccountIsRefusedAndChangesNothing) {
  {
    auto s = db_.session();
    EXPECT_EQ(SystemSettingsService(*s).set_business_mode(store_id(), "billiards").value, "billiards");
  }
  open_account();
  auto s = db_.session();
  SystemSettingsService settings(*s);
  try {
    settings.set_business_mode(store_id(), "retail");
    FAIL() << "expected a refusal";
  } catch (const core::ServiceError& e) {
    EXPECT_EQ(e.code(), "Cierra las cuentas de las mesas antes de cambiar la modalidad.");
  }
  s->rollback();
  EXPECT_EQ(settings.business_mode(store_id()), "billiards");
  EXPECT_EQ(stored(business_mode_key(store_id())), "billiards");

  const AppSetting again = settings.set_business_mode(store_id(), "billiards");
  EXPECT_EQ(again.value, "billiards") << "switching to billiards is always allowed";
  EXPECT_EQ(again.description, "Modalidad de negocio de la tienda.");
}

// Only open accounts block the change; closed and cancelled ones do not.
TEST_F(BusinessModeTest, ClosedAndCancelledAccountsDoNotHoldTheModeBack) {
  auto s = db_.session();
  SystemSettingsService settings(*s);
  settings.set_business_mode(store_id(), "billiards");
  testing::insert_table_account(*s, store_id(), table_id_, user_id_, "closed");
  testing::insert_table_account(*s, store_id(), table_id_, user_id_, "cancelled");
  s->commit();
  EXPECT_EQ(settings.set_business_mode(store_id(), "retail").value, "retail");
  EXPECT_EQ(settings.business_mode(store_id()), "retail");
}

// Both a missing store id and an id with no store are refused with the same code. No row whose key
// starts with "store:" is left behind.
TEST_F(BusinessModeTest, ACallerWithoutAnExistingStoreIsRefused) {
  const std::optional<std::int64_t> stores[] = {std::nullopt, 987654};
  for (const auto& store : stores) {
    auto s = db_.session();
    try {
      SystemSettingsService(*s).set_business_mode(store, "billiards");
      FAIL() << "expected a refusal";
    } catch (const core::ServiceError& e) {
      EXPECT_EQ(e.code(), "Usuario sin tienda autorizada.");
    }
  }
  EXPECT_EQ(reader()->scalar_int("SELECT count(*) FROM app_settings WHERE key LIKE 'store:%'"), 0);
}

}  // namespace
}  // namespace tikro::services
