// The closing statistics of a register, over sales, lines and refunds seeded
// as rows on a real store.
#include <gtest/gtest.h>

#include "backend/services/cash_service.hpp"
#include "tests/support/sale_rows.hpp"
#include "tests/support/cashier_store.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using testing::SaleLineRow;

// Each test seeds its rows and reads the summary through the single session_, against a register
// opened on the fixture's store in SetUp.
class CashSummaryTest : public testing::CashierStore {
 protected:
  void SetUp() override {
    CashierStore::SetUp();
    // Every sale seeded by sale() names this register, so the summary has data to collect.
    register_ = CashService(*session_).open(CashActor{user_, store_, false}, {store_, user_, core::Decimal(), {}});
  }

  // Seeds a sale paid exactly in cash. The store defaults to the fixture's store and can be
  // overridden to show that other stores are left out.
  testing::InsertedSale sale(const std::string& total, std::vector<SaleLineRow> lines,
                             const std::string& discount = "0", std::optional<std::int64_t> store = std::nullopt) {
    return testing::insert_sale(*session_, {.store_id = store.value_or(store_),
                                            .user_id = user_,
                                            .cash_register_id = register_.id,
                                            .total = total,
                                            .cash_received = total,
                                            .discount_total = discount,
                                            .lines = std::move(lines)});
  }
  json summary() { return build_cash_summary(*session_, register_); }
  // Maps each category name to its total, so tests can compare totals without depending on their
  // order.
  static json categories(const json& summary) {
    json named = json::object();
    for (const auto& c : summary.at("categories")) named[c.at("name").get<std::string>()] = c.at("total");
    return named;
  }

  std::unique_ptr<db::Session> session_ = db_.session();
  CashRegister register_;
};

TEST_F(CashSummaryTest, WithoutSalesEveryFigureIsZero) {
  // With no sales the money figures read "0" without decimals, gross_profit is null and both lists
  // are empty.
  EXPECT_EQ(summary(), json({{"sales_total", "0"},
                             {"net_sales", "0"},
                             {"refunds", "0"},
                             {"discounts", "0"},
                             {"tickets", 0},
                             {"average_ticket", "0"},
                             {"gross_profit", nullptr},
                             {"profit_note", std::string(kProfitNote)},
                             {"categories", json::array()},
                             {"products", json::array()}}));
}

TEST_F(CashSummaryTest, ANetOverThreeEqualLinesLeavesTheRemainderOnTheLast) {
  const auto drinks = testing::insert_category(*session_, "Bebidas");
  const auto a = testing::insert_named_product(*session_, "Gaseosa", drinks);
  const auto b = testing::insert_named_product(*session_, "Agua", drinks);
  const auto c = testing::insert_named_product(*session_, "Jugo", drinks);
  // Lines of 4,000 each, a general discount of 2,000: the net is 10,000.
  sale("10000", {{a, "1", "4000"}, {b, "1", "4000"}, {c, "1", "4000"}}, "2000");
  // The net of 10,000 is split over three equal lines: 3,333.33 each, with the leftover cent on
  // the last line, Jugo, which therefore sorts first.
  const json s = summary();
  // Once there are sales, amounts are formatted with two decimals.
  EXPECT_EQ(s.at("sales_total"), "10000.00");
  EXPECT_EQ(s.at("discounts"), "2000.00");
  EXPECT_EQ(s.at("products"), json::array({
                                  {{"name", "Jugo"}, {"unit", "UND"}, {"quantity", "1.000"}, {"total", "3333.34"}},
                                  {{"name", "Gaseosa"}, {"unit", "UND"}, {"quantity", "1.000"}, {"total", "3333.33"}},
                                  {{"name", "Agua"}, {"unit", "UND"}, {"quantity", "1.000"}, {"total", "3333.33"}},
                              }))
      << "highest first, equal totals in their first order";
  // The category total is the whole net of 10,000.00, not the gross of 12,000.
  EXPECT_EQ(s.at("categories"), json::array({{{"name", "Bebidas"}, {"total", "10000.00"}}}));
}

TEST_F(CashSummaryTest, RefundsAndDiscountsSpreadOverWhatWasKept) {
  const auto snacks = testing::insert_category(*session_, "Snacks");
  const auto beer = testing::insert_named_product(*session_, "Cerveza", testing::insert_category(*session_, "Licores"));
  const auto chips = testing::insert_named_product(*session_, "Papas", snacks);
  const auto loose = testing::insert_named_product(*session_, "Queso", std::nullopt, "KG");

  // Half of a two-line sale returned: its net goes to the line kept.
  auto partly = sale("9000", {{beer, "2", "6000"}, {chips, "1", "3000"}});
  // The refund names only the chips line, so the 6,000 beer line keeps the sale's net.
  testing::insert_refund(*session_, partly.id, user_, "3000", {partly.line_ids[1]});
  // A sale wholly returned adds nothing anywhere.
  auto whole = sale("3000", {{chips, "1", "3000"}});
  testing::insert_refund(*session_, whole.id, user_, "3000", {whole.line_ids[0]});
  // Tax kept after every line came back: "Otros conceptos".
  auto taxed = sale("3570", {{chips, "1", "3000"}});
  // Refunding 3,000 of a 3,570 sale leaves 570 with no line behind it. That remainder is reported
  // as "Otros conceptos".
  testing::insert_refund(*session_, taxed.id, user_, "3000", {taxed.line_ids[0]});
  // Sold by weight in grams: the sold quantity and the sale unit count.
  sale("2500", {{loose, "0.250", "2500", "250", "GR"}, {loose, "1", "1000"}}, "1000");
  // A sale of another store naming this register is not its business.
  auto s2 = session_->scalar_int(
      "INSERT INTO stores (name, code, is_active, created_at, updated_at) VALUES ('Otra', 'OTRA', TRUE, ?, ?) "
      "RETURNING id",
      {core::utc_now(), core::utc_now()});
  // This sale names the register but belongs to another store, so none of its 99,999 appears
  // below.
  sale("99999", {{beer, "1", "99999"}}, "0", *s2);

  // The Queso lines show the sold quantity and unit (250 GR) rather than the base 0.250, and they
  // stay separate from the KG line of the same product.
  const json s = summary();
  // There are four tickets: partly, whole, taxed and the weight sale. The other store's sale is
  // not counted.
  EXPECT_EQ(s.at("tickets"), 4);
  // Sales total 9,000 + 3,000 + 3,570 + 2,500 = 18,070. Refunds are 3 × 3,000 = 9,000, the net is
  // 9,070, and over 4 tickets that averages 2,267.50.
  EXPECT_EQ(s.at("sales_total"), "18070.00");
  EXPECT_EQ(s.at("refunds"), "9000.00");
  EXPECT_EQ(s.at("net_sales"), "9070.00");
  EXPECT_EQ(s.at("discounts"), "1000.00");
  EXPECT_EQ(s.at("average_ticket"), "2267.50");
  // Licores gets the 6,000 kept from the partly refunded sale, and the Queso lines without a
  // category fall under "Sin categoria". Snacks disappears because every chips line came back.
  EXPECT_EQ(categories(s), json({{"Licores", "6000.00"},
                                 {"Sin categoria", "2500.00"},
                                 {"Otros conceptos", "570.00"}}));
  // Categories are ordered by total here: 6,000, then 2,500, then 570.
  EXPECT_EQ(s.at("categories")[0].at("name"), "Licores");
  EXPECT_EQ(s.at("categories")[2].at("name"), "Otros conceptos");
  // 2,500 over lines of 2,500 and 1,000: 1785.71 and the remaining 714.29.
  EXPECT_EQ(s.at("products"), json::array({
                                  {{"name", "Cerveza"}, {"unit", "UND"}, {"quantity", "2.000"}, {"total", "6000.00"}},
                                  {{"name", "Queso"}, {"unit", "GR"}, {"quantity", "250.000"}, {"total", "1785.71"}},
                                  {{"name", "Queso"}, {"unit", "KG"}, {"quantity", "1.000"}, {"total", "714.29"}},
                              }));
}

TEST_F(CashSummaryTest, ALegacyRefundLeavesTheLinesButTakesTheNet) {
  const auto p = testing::insert_named_product(*session_, "Gaseosa");
  auto legacy = sale("5000", {{p, "1", "5000"}});
  // A refund that names no lines takes 5,000 from net sales. The line stays listed with quantity
  // 1, but its total drops to 0.00.
  testing::insert_refund(*session_, legacy.id, user_, "5000", {});
  const json s = summary();
  EXPECT_EQ(s.at("net_sales"), "0.00");
  EXPECT_EQ(s.at("products"), json::array({{{"name", "Gaseosa"}, {"unit", "UND"}, {"quantity", "1.000"},
                                            {"total", "0.00"}}}));
}

TEST(CashBreakdownTest, KeepsCountedEntriesInOrderAndEmptyAsNull) {
  // An empty counted list gives no value at all, so nothing is stored.
  EXPECT_EQ(counted_breakdown_json({}), std::nullopt);
  const auto stored = counted_breakdown_json({
      {"moneda", core::Decimal::from_string("500"), 0, "Moneda"},
      {"billete", core::Decimal::from_string("2000.50"), 2, "Billete de dos mil"},
  });
  // Entries counting 0 are dropped. The rest keep their order, and their value is kept as text
  // with the scale it was given.
  EXPECT_EQ(stored, R"([{"type":"billete","value":"2000.50","quantity":2,"label":"Billete de dos mil"}])");
  EXPECT_EQ(counted_breakdown_json({{"moneda", core::Decimal::from_string("500"), 0, "Moneda"}}), "[]")
      << "a list whose entries all count 0 is kept as an empty list";
}

}  // namespace
}  // namespace tikro::services
