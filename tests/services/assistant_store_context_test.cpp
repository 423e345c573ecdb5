// What the assistant reads of the store: the periods at the store's fixed
// UTC-5, the figures of each topic, the low-stock list, the product lookup
// (LIKE characters taken literally, the price rank, the requested total), and
// the payload that leaves for the gateway. Runs on both engines.
#include "backend/services/assistant_store_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "backend/services/system_settings_service.hpp"
#include "tests/support/cashier_store.hpp"
#include "tests/support/catalog_rows.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;

// Dereferenced without a check, since every text given here is a valid storage timestamp.
core::UtcTime utc_at(const std::string& text) { return *core::parse_utc_storage(text); }

// Builds an intent directly, bypassing assistant_intent's checks. It defaults to today with an
// empty query, quantity and unit.
AssistantIntent assistant_asks(std::string topic, std::string period = "today", std::string query = "",
                       std::string quantity = "", std::string unit = "") {
  return {std::move(topic), std::move(period), std::move(query), std::move(quantity), std::move(unit)};
}

// The store day begins at 05:00 UTC, so 04:59:59 UTC still belongs to the previous day. "today"
// and "yesterday" are one-day windows that end exclusively. "month" runs from the 1st up to and
// excluding tomorrow, and "previous_month" covers the whole prior month. The same rules carry
// across a month or year boundary when the store's clock has not yet crossed it.
TEST(AssistantPeriodTest, DaysAreTheStoresAtUtcMinusFive) {
  struct Case {
    std::string now;
    std::string period;
    std::string from;
    std::string until;
  };
  const Case cases[] = {
      {"2026-03-10 04:59:59", "today", "2026-03-09", "2026-03-10"},
      {"2026-03-10 05:00:00", "today", "2026-03-10", "2026-03-11"},
      {"2026-03-10 04:59:59", "yesterday", "2026-03-08", "2026-03-09"},
      {"2026-03-10 05:00:00", "yesterday", "2026-03-09", "2026-03-10"},
      {"2026-03-10 05:00:00", "month", "2026-03-01", "2026-03-11"},
      {"2026-03-10 05:00:00", "previous_month", "2026-02-01", "2026-03-01"},
      {"2026-03-01 04:59:59", "month", "2026-02-01", "2026-03-01"},
      {"2026-03-01 05:00:00", "yesterday", "2026-02-28", "2026-03-01"},
      {"2026-01-01 04:59:59", "today", "2025-12-31", "2026-01-01"},
      {"2026-01-01 04:59:59", "month", "2025-12-01", "2026-01-01"},
      {"2026-01-01 04:59:59", "previous_month", "2025-11-01", "2025-12-01"},
      {"2026-01-01 05:00:00", "previous_month", "2025-12-01", "2026-01-01"},
      {"2026-01-15 12:00:00", "previous_month", "2025-12-01", "2026-01-01"},
      {"2026-01-15 12:00:00", "month", "2026-01-01", "2026-01-16"},
  };
  for (const auto& c : cases) {
    const auto window = assistant_period(c.period, utc_at(c.now));
    EXPECT_EQ(core::format_date(window.from), c.from) << c.now << " " << c.period;
    EXPECT_EQ(core::format_date(window.until), c.until) << c.now << " " << c.period;
  }
}

// The topic must be one the code knows, and the period is required; "week" is refused. The query
// may hold at most 160 characters. The quantity must be a string of up to nine integer digits and
// up to three decimals, with no sign and no bare point. A JSON number is refused. The unit must be
// an upper-case known unit, where KG passes while "kg" and LB do not. Null quantity and unit are
// allowed.
TEST(AssistantIntentTest, OnlyAStrictIntentIsBuilt) {
  struct Case {
    json request;
    bool valid;
  };
  const Case cases[] = {
      {{{"topic", "sales"}, {"period", "today"}}, true},
      {{{"topic", "product"}, {"period", "month"}, {"query", "arroz"}, {"quantity", "2.5"}, {"unit", "KG"}}, true},
      {{{"topic", "product"}, {"period", "month"}, {"quantity", "123456789.125"}}, true},
      {{{"topic", "product"}, {"period", "month"}, {"quantity", nullptr}, {"unit", nullptr}}, true},
      {{{"topic", "sales"}}, false},
      {{{"topic", "weather"}, {"period", "today"}}, false},
      {{{"topic", "sales"}, {"period", "week"}}, false},
      {{{"topic", "sales"}, {"period", "today"}, {"query", std::string(161, 'a')}}, false},
      {{{"topic", "sales"}, {"period", "today"}, {"query", std::string(80, 'n') + std::string(80 * 2, '\xC3')}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"quantity", "1234567890"}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"quantity", "1.2345"}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"quantity", "1."}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"quantity", "-1"}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"quantity", 2}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"unit", "kg"}}, false},
      {{{"topic", "product"}, {"period", "today"}, {"unit", "LB"}}, false},
  };
  for (const auto& c : cases) {
    bool valid = true;
    try {
      assistant_intent(c.request);
    } catch (const AssistantValueError&) {
      valid = false;
    }
    EXPECT_EQ(valid, c.valid) << c.request.dump();
  }
  // 160 code points of two bytes each are within the limit.
  std::string accents;
  // This is 320 bytes but 160 code points, so the limit counts characters rather than bytes.
  for (int i = 0; i < 160; ++i) accents += "\xC3\xB1";
  EXPECT_NO_THROW(assistant_intent({{"topic", "product"}, {"period", "today"}, {"query", accents}}));
}

class AssistantStoreContextTest : public testing::CashierStore {
 protected:
  // At 15:00 UTC the store clock reads 10:00, well inside the day, so "today" is unambiguous.
  const core::UtcTime now_ = utc_at("2026-03-10 15:00:00");  // 10:00 in the store: today is 2026-03-10

  void SetUp() override {
    CashierStore::SetUp();
    // The session is opened after the base SetUp, because db_ is only ready then.
    session_ = db_.session();
  }

  // Each sale uses its total as both subtotal and total. It gets a unique local_uuid from rows_
  // and the same created and updated time.
  void sale(const std::string& created_at, const std::string& total, const std::string& sync_status = "pending") {
    session_->execute(R"sql(
        INSERT INTO sales (local_uuid, store_id, user_id, subtotal, total, sync_status, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql",
                      {"uuid-" + std::to_string(++rows_), store_, user_, core::Decimal::from_string(total),
                       core::Decimal::from_string(total), sync_status, utc_at(created_at), utc_at(created_at)});
  }

  std::int64_t product(const std::string& sku, const std::string& name, const std::string& unit,
                       const std::string& stock, std::optional<std::string> barcode = std::nullopt) {
    const auto id = testing::insert_product(*session_, sku, unit, false, std::move(barcode));
    session_->execute("UPDATE products SET name = ? WHERE id = ?", {name, id});
    testing::insert_stock(*session_, id, store_, stock);
    return id;
  }

  std::int64_t price(std::int64_t product_id, const std::string& amount, std::optional<std::int64_t> store,
                     std::optional<std::int64_t> zone, const std::string& currency = "COP", bool active = true) {
    return *session_->scalar_int(R"sql(
        INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                                 {product_id, store, zone, currency, core::Decimal::from_string(amount), active, now_,
                                  now_});
  }

  json read(const AssistantIntent& what, const std::string& role = "store_admin") {
    // Reads as store_admin unless told otherwise, always at the fixed now_.
    return read_store_context(*session_, store_, what, role, now_);
  }

  std::unique_ptr<db::Session> session_;
  int rows_ = 0;
};

// Sales count from 05:00:00 UTC to the next 04:59:59 UTC, so only 1000.50 and 2000.25 count, for
// 3000.75 over 2 tickets. The average 1500.375 is shown to two decimals. Refunds and the other
// store's sale are left out. Expenses count only when paid on the day (500.00), losses only on the
// day (100.25), and movements only in the window (50 in, 20 out, while the one at 04:00 is left
// out). before_cost is 3000.75 − 500.00 − 100.25 = 2400.50. Movements do not enter it.
TEST_F(AssistantStoreContextTest, FiguresCountOnlyTheWindowAndLeaveRefundsOut) {
  sale("2026-03-10 04:59:59", "7.00");  // still 2026-03-09 in the store
  sale("2026-03-10 05:00:00", "1000.50");
  sale("2026-03-11 04:59:59", "2000.25");
  sale("2026-03-11 05:00:00", "9.00");  // already 2026-03-11
  sale("2026-03-10 12:00:00", "500.00", "refunded");
  const auto other_store = testing::insert_store(*session_, "OTRA");
  session_->execute(R"sql(INSERT INTO sales (local_uuid, store_id, user_id, subtotal, total, created_at, updated_at)
                          VALUES ('otra', ?, ?, 50, 50, ?, ?))sql",
                    {other_store, user_, now_, now_});
  const auto expense = [&](const std::string& date, const std::string& amount, const std::string& status) {
    session_->execute(R"sql(INSERT INTO expenses (store_id, category, concept, amount, expense_date, status, created_at, updated_at)
                            VALUES (?, 'servicios', 'luz', ?, ?, ?, ?, ?))sql",
                      {store_, core::Decimal::from_string(amount), *core::parse_date(date), status, now_, now_});
  };
  expense("2026-03-10", "500.00", "pagado");
  expense("2026-03-10", "70.00", "pendiente");
  expense("2026-03-11", "80.00", "pagado");
  expense("2026-03-09", "90.00", "pagado");
  session_->execute(R"sql(INSERT INTO business_losses (store_id, reason, amount, loss_date, created_at, updated_at)
                          VALUES (?, 'dano', 100.25, ?, ?, ?), (?, 'dano', 3, ?, ?, ?))sql",
                    {store_, *core::parse_date("2026-03-10"), now_, now_, store_, *core::parse_date("2026-03-11"),
                     now_, now_});
  const auto reg = *session_->scalar_int(R"sql(INSERT INTO cash_registers (store_id, user_id, status, created_at, updated_at)
                                               VALUES (?, ?, 'open', ?, ?) RETURNING id)sql",
                                         {store_, user_, now_, now_});
  // The closed register is created so that only the open one is counted.
  session_->execute(R"sql(INSERT INTO cash_registers (store_id, user_id, status, created_at, updated_at)
                          VALUES (?, ?, 'closed', ?, ?))sql",
                    {store_, user_, now_, now_});
  const auto movement = [&](const std::string& type, const std::string& amount, const std::string& when) {
    session_->execute(R"sql(INSERT INTO cash_movements (store_id, cash_register_id, user_id, movement_type, reason, amount, created_at, updated_at)
                            VALUES (?, ?, ?, ?, 'x', ?, ?, ?))sql",
                      {store_, reg, user_, type, core::Decimal::from_string(amount), utc_at(when), utc_at(when)});
  };
  movement("ingreso", "50.00", "2026-03-10 06:00:00");
  movement("salida", "20.00", "2026-03-10 07:00:00");
  movement("salida", "11.00", "2026-03-10 04:00:00");

  const json finance = read(assistant_asks("finance"));
  EXPECT_EQ(finance["desde"], "2026-03-10");
  EXPECT_EQ(finance["hasta_exclusivo"], "2026-03-11");
  EXPECT_EQ(finance["zona_horaria"], "America/Bogota");
  EXPECT_EQ(finance["moneda"], "COP");
  EXPECT_EQ(finance["ventas"]["tickets"], 2);
  EXPECT_EQ(finance["ventas"]["total_registrado_no_devuelto"], "3000.75");
  EXPECT_EQ(finance["ventas"]["ticket_promedio"], "1500.38");
  // The safe payload renames the fields into English keys and carries only the figures of the
  // asked topic. Cash movements appear here but not in before_cost.
  EXPECT_EQ(safe_payload(assistant_asks("finance"), finance),
            (json{{"sales", "3000.75"}, {"expenses", "500.00"}, {"losses", "100.25"}, {"manual_in", "50.00"},
                  {"manual_out", "20.00"}, {"profit_available", false}, {"before_cost", "2400.50"}}));
  EXPECT_FALSE(finance.contains("inventario"));
  EXPECT_FALSE(finance.contains("cajas_abiertas_actualmente"));

  const json summary = read(assistant_asks("summary"));
  EXPECT_EQ(safe_payload(assistant_asks("summary"), summary),
            (json{{"total", "3000.75"}, {"tickets", "2"}, {"average", "1500.38"}, {"expenses", "500.00"},
                  {"open_registers", "1"}, {"low_stock_count", "0"}, {"low_stock_more", false}}));
  EXPECT_EQ(safe_payload(assistant_asks("sales"), read(assistant_asks("sales"))), (json{{"total", "3000.75"}, {"tickets", "2"}}));
  EXPECT_EQ(safe_payload(assistant_asks("expenses"), read(assistant_asks("expenses"))), (json{{"total", "500.00"}}));
  // Only the register with status open counts, so 1.
  EXPECT_EQ(safe_payload(assistant_asks("cash"), read(assistant_asks("cash"))), (json{{"open_registers", "1"}}));
  EXPECT_EQ(read(assistant_asks("sales", "yesterday"))["ventas"]["total_registrado_no_devuelto"], "7.00");
  const json empty = read(assistant_asks("sales", "previous_month"));
  EXPECT_EQ(empty["ventas"]["tickets"], 0);
  EXPECT_EQ(empty["ventas"]["total_registrado_no_devuelto"], "0.00");
  // With no tickets, the average is "0" rather than a division by zero.
  EXPECT_EQ(empty["ventas"]["ticket_promedio"], "0");
}

TEST_F(AssistantStoreContextTest, LowStockListsTwentyByQuantityAndTellsThereIsMore) {
  // The stock cycles through 5, 4, 3, 2, 1 and 0, so the products at indices 5, 11 and 17 hold 0
  // and come first, ordered by id.
  for (int i = 0; i < 21; ++i) product("LOW" + std::to_string(i), "Bajo " + std::to_string(i), "UND", std::to_string(5 - i % 6));
  // A stock of 5.001 stays off the list, while 5 is listed.
  product("ENOUGH", "Suficiente", "UND", "5.001");
  const auto inactive = product("OFF", "Inactivo", "UND", "0");
  // Inactive products are left out even at zero stock.
  session_->execute("UPDATE products SET is_active = FALSE WHERE id = ?", {inactive});

  const json stock = read(assistant_asks("inventory"))["inventario"];
  EXPECT_EQ(stock["hay_mas"], true);
  ASSERT_EQ(stock["productos"].size(), 20u);
  EXPECT_EQ(stock["productos"][0], (json{{"nombre", "Bajo 5"}, {"unidad", "UND"}, {"existencia", "0"}}));
  EXPECT_EQ(stock["productos"][1]["nombre"], "Bajo 11");  // equal quantities by product id
  EXPECT_EQ(stock["productos"][19]["existencia"], "5");
  for (const auto& entry : stock["productos"]) EXPECT_NE(entry["nombre"], "Inactivo");

  // Without its inventory row, a product drops out of the list, leaving exactly 20, so there is no
  // "more".
  session_->execute("DELETE FROM inventory WHERE product_id = (SELECT id FROM products WHERE sku = 'LOW0')");
  const json twenty = read(assistant_asks("inventory"))["inventario"];
  EXPECT_EQ(twenty["hay_mas"], false);
  EXPECT_EQ(twenty["productos"].size(), 20u);
  const json products = safe_payload(assistant_asks("inventory"), read(assistant_asks("inventory")))["products"];
  EXPECT_EQ(products[0], (json{{"name", "Bajo 5"}, {"unit", "UND"}, {"quantity", "0"}}));
}

// An operator may read only help, product and inventory. Any other role, such as auditor, is
// refused even for inventory.
TEST_F(AssistantStoreContextTest, AnOperatorReadsOnlyProductAndStockTopics) {
  for (const char* topic : {"sales", "finance", "summary", "expenses", "cash"}) {
    EXPECT_THROW(read(assistant_asks(topic), "operator"), AssistantValueError) << topic;
  }
  for (const char* topic : {"help", "product", "inventory"}) {
    EXPECT_NO_THROW(read(assistant_asks(topic), "operator")) << topic;
  }
  EXPECT_THROW(read(assistant_asks("inventory"), "auditor"), AssistantValueError);
}

// A requested total is the price times the quantity. It is given only when the quantity is present
// and the unit is empty or matches the product's. A unit-counted product also needs a whole
// quantity. For example, 2.5 × 4000 = 10000.00 and 0.333 × 4000 = 1332.00. For the UND product,
// 2.5 gives none, while 3 and 3.000 both give 7500.00.
TEST_F(AssistantStoreContextTest, ARequestedTotalNeedsOneMatchAQuantityAndItsUnit) {
  const auto kg = product("ARROZ-KG", "Arroz a granel", "KG", "40", "7701234");
  const auto und = product("GASEOSA", "Gaseosa", "UND", "12", "7705678");
  price(kg, "4000", store_, std::nullopt);
  price(und, "2500", store_, std::nullopt);
  struct Case {
    std::string query;
    std::string quantity;
    std::string unit;
    json requested_total;
  };
  const Case cases[] = {
      {"7701234", "2.5", "KG", "10000.00"},
      {"7701234", "2.5", "", "10000.00"},
      {"7701234", "0.333", "KG", "1332.00"},
      {"7701234", "2.5", "GR", nullptr},
      {"7701234", "", "KG", nullptr},
      {"7705678", "2.5", "KG", nullptr},
      {"7705678", "2.5", "UND", nullptr},
      {"7705678", "2.5", "", nullptr},
      {"7705678", "3", "", "7500.00"},
      {"7705678", "3.000", "UND", "7500.00"},
  };
  for (const auto& c : cases) {
    const json lookup = read(assistant_asks("product", "today", c.query, c.quantity, c.unit))["product_lookup"];
    ASSERT_EQ(lookup["products"].size(), 1u) << c.query;
    EXPECT_EQ(lookup["products"][0]["requested_total"], c.requested_total)
        << c.query << " " << c.quantity << " " << c.unit;
    // The quantity and unit are echoed as requested, even when no total could be given.
    EXPECT_EQ(lookup["requested_quantity"], c.quantity);
    EXPECT_EQ(lookup["requested_unit"], c.unit);
  }
  // The query is trimmed before lookup. stock_sale_value is 40 × 4000 = 160000.00.
  const json found = read(assistant_asks("product", "today", " 7701234 ", "2.5", "KG"))["product_lookup"];
  EXPECT_EQ(found["query"], "7701234");
  EXPECT_EQ(found["products"][0],
            (json{{"name", "Arroz a granel"}, {"sku", "ARROZ-KG"}, {"barcode", "7701234"}, {"unit", "KG"},
                  {"quantity", "40"}, {"price", "4000.00"}, {"requested_total", "10000.00"},
                  {"stock_sale_value", "160000.00"}}));
  // An operator sees stock but no price, requested total or stock value.
  const json for_operator = read(assistant_asks("product", "today", "7701234", "2.5", "KG"), "operator")["product_lookup"];
  EXPECT_EQ(for_operator["products"][0]["price"], nullptr);
  EXPECT_EQ(for_operator["products"][0]["requested_total"], nullptr);
  EXPECT_EQ(for_operator["products"][0]["stock_sale_value"], nullptr);
  EXPECT_EQ(for_operator["products"][0]["quantity"], "40");
}

TEST_F(AssistantStoreContextTest, WildcardsInAQueryMatchOnlyThemselves) {
  product("C1", "Cafe 100% puro", "UND", "3");
  product("C2", "Cafe 1000 puro", "UND", "3");
  product("T1", "Te_verde", "UND", "3");
  product("T2", "Te verde", "UND", "3");
  product("T3", "Tex verde", "UND", "3");
  product("B1", "Barra \\ doble", "UND", "3");
  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"100%", {"Cafe 100% puro"}},
      {"%", {"Cafe 100% puro"}},
      {"e_v", {"Te_verde"}},
      {"_", {"Te_verde"}},
      {"\\", {"Barra \\ doble"}},
      {"VERDE", {"Te verde", "Te_verde", "Tex verde"}},
      {"te verde", {"Te verde"}},  // an exact name wins over the substring search
      {"", {}},
  };
  for (const auto& c : cases) {
    const json lookup = read(assistant_asks("product", "today", c.query))["product_lookup"];
    std::vector<std::string> names;
    for (const auto& p : lookup["products"]) names.push_back(p["name"]);
    std::sort(names.begin(), names.end());  // the engines' collations order blanks and '_' apart
    EXPECT_EQ(names, c.names) << c.query;
    EXPECT_EQ(lookup["more"], false);
  }
  for (int i = 0; i < 5; ++i) product("M" + std::to_string(i), "Mani " + std::to_string(i), "UND", "1");
  // A match without an inventory row is not counted toward the five.
  product("M-NO-STOCK-ROW", "Mani sin existencias", "UND", "1");
  session_->execute("DELETE FROM inventory WHERE product_id = (SELECT id FROM products WHERE sku = 'M-NO-STOCK-ROW')");
  EXPECT_EQ(read(assistant_asks("product", "today", "mani"))["product_lookup"]["more"], false);
  // Six counted matches return five with more set to true.
  product("M5", "Mani 5", "UND", "1");
  const json six = read(assistant_asks("product", "today", "mani"))["product_lookup"];
  EXPECT_EQ(six["more"], true);
  EXPECT_EQ(six["products"].size(), 5u);
}

// Ranks, from first to last, are: the store's price, then the price for the store's zone, then the
// global one. Another zone's or store's price never applies, and neither does a zone price when
// the store has no zone. Inactive prices and other currencies are skipped. Within a rank, the
// later insert wins. With no price the result is null, and any price is shown to two decimals.
TEST_F(AssistantStoreContextTest, ThePriceOfTheStoreRanksAboveItsZoneAndTheGlobalOne) {
  const auto zone = *session_->scalar_int(
      "INSERT INTO zones (name, code, created_at, updated_at) VALUES ('Centro', 'CEN', ?, ?) RETURNING id", {now_, now_});
  const auto other_zone = *session_->scalar_int(
      "INSERT INTO zones (name, code, created_at, updated_at) VALUES ('Norte', 'NOR', ?, ?) RETURNING id", {now_, now_});
  const auto other_store = testing::insert_store(*session_, "OTRA");
  struct Case {
    std::string name;
    bool store_in_zone;
    std::function<void(std::int64_t product)> prices;
    json price;
  };
  const Case cases[] = {
      {"no price", true, [](std::int64_t) {}, nullptr},
      {"only a global price", true, [&](std::int64_t p) { price(p, "100", std::nullopt, std::nullopt); }, "100.00"},
      {"the zone's over the global", true,
       [&](std::int64_t p) {
         price(p, "200", std::nullopt, zone);
         price(p, "100", std::nullopt, std::nullopt);
       },
       "200.00"},
      {"the store's over the zone's", true,
       [&](std::int64_t p) {
         price(p, "300", store_, std::nullopt);
         price(p, "200", std::nullopt, zone);
       },
       "300.00"},
      {"another zone's is not ours", true,
       [&](std::int64_t p) {
         price(p, "100", std::nullopt, std::nullopt);
         price(p, "250", std::nullopt, other_zone);
       },
       "100.00"},
      {"a zone price for a store without zone", false,
       [&](std::int64_t p) {
         price(p, "100", std::nullopt, std::nullopt);
         price(p, "200", std::nullopt, zone);
       },
       "100.00"},
      {"another store's is not ours", true,
       [&](std::int64_t p) {
         price(p, "100", std::nullopt, std::nullopt);
         price(p, "900", other_store, std::nullopt);
       },
       "100.00"},
      {"inactive and other currencies are passed over", true,
       [&](std::int64_t p) {
         price(p, "100", std::nullopt, std::nullopt);
         price(p, "300", store_, std::nullopt, "COP", false);
         price(p, "7", store_, zone, "USD");
       },
       "100.00"},
      {"the newest wins within a rank", true,
       [&](std::int64_t p) {
         price(p, "150", std::nullopt, std::nullopt);
         price(p, "100", std::nullopt, std::nullopt);
       },
       "100.00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The store's zone is reset for each case, because some cases need it unset.
    session_->execute("UPDATE stores SET zone_id = ? WHERE id = ?",
                      {c.store_in_zone ? std::optional<std::int64_t>(zone) : std::nullopt, store_});
    // A fresh SKU per case makes the lookup match exactly one product, unaffected by earlier
    // prices.
    const std::string sku = "P" + std::to_string(++n);
    const auto id = product(sku, "Precio " + sku, "UND", "2");
    c.prices(id);
    const json lookup = read(assistant_asks("product", "today", sku))["product_lookup"];
    ASSERT_EQ(lookup["products"].size(), 1u) << c.name;
    EXPECT_EQ(lookup["products"][0]["price"], c.price) << c.name;
  }
}

}  // namespace
}  // namespace tikro::services
