// The owner's dashboard read from the store's daily sums of sales against
// the same dashboard read from every sale and line, over a year of sales at
// chosen local times (evening sales that are the next day in UTC, month
// ends, refunds of lines and of whole sales, credit, mixed and unnamed
// payment methods, customers); a store from before the sums; a change of
// the machine's time zone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/services/business_figures.hpp"
#include "backend/services/sales_summary.hpp"
#include "backend/startup/startup.hpp"
#include "tests/support/business_figures_rows.hpp"
#include "tests/support/cashier_store.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/sales_summary_rows.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

core::Date ymd(int y, unsigned m, unsigned d) { return core::Date{year{y}, month{m}, day{d}}; }

class SalesSummaryTest : public testing::CashierStore {
 protected:
  void SetUp() override {
    CashierStore::SetUp();
    // The store was made under the test process's zone: its sums are
    // rebuilt under the zone the tests use.
    auto s = db_.session();
    rebuild_sales_summary(*s, store_);
    s->commit();
  }

  // Sales every third day from 20 December 2025 to 31 December 2026, at
  // 08:10, 19:30 and 20:45 local (the last two are the next day in UTC), with
  // one to three lines, five payment methods, four customers and refunds.
  void seed_year(bool with_summary) {
    auto s = db_.session();
    testing::FigureRows rows(*s, store_, user_);
    std::vector<std::int64_t> products, customers;
    for (int p = 0; p < 5; ++p) {
      products.push_back(rows.product("Producto " + std::to_string(p), std::nullopt, std::to_string(1000 * (p + 1))));
      if (p != 4) rows.stock(products.back(), std::to_string(3 + p * 4));  // one product sold without a stock row
    }
    for (int c = 0; c < 4; ++c) customers.push_back(rows.customer("Cliente " + std::to_string(c)));
    const char* methods[] = {"cash", "transfer", "credit", "mixed", ""};
    int n = 0;
    for (core::Date date = ymd(2025, 12, 20); date <= ymd(2026, 12, 31);
         date = core::Date(std::chrono::sys_days(date) + std::chrono::days(3))) {
      for (const auto& [hour, minute] : {std::pair{8, 10}, {19, 30}, {20, 45}}) {
        ++n;
        testing::FigureSale sale;
        sale.at = testing::local_instant(date, hour, minute);
        sale.payment_method = methods[n % 5];
        if (n % 3 != 0) sale.customer_id = customers[n % 4];
        const auto money = [](int cents) {
          return std::to_string(cents / 100) + (cents % 100 < 10 ? ".0" : ".") + std::to_string(cents % 100);
        };
        int cents = 0;
        for (int l = 0; l <= n % 3; ++l) {
          const int p = (n + l * 2) % 5;
          const std::string quantity = l == 1 ? "0.375" : std::to_string(1 + (n + l) % 3);
          const int line_cents = 137 * (p + 1) * (1 + (n + l) % 3) + n % 7 + 1;
          cents += line_cents;
          sale.lines.push_back({products[p], quantity, money(line_cents)});
        }
        sale.total = money(cents);
        if (sale.payment_method == "mixed") sale.cash_received = "1.05";
        sale.without_summary = !with_summary;
        const std::int64_t id = rows.sale(sale);
        if (n % 11 == 0) rows.refund(id, sale.lines.front().total, {rows.line_ids(id).front()}, sale.at);
        if (n % 17 == 0) rows.refund(id, sale.total, {}, sale.at);
      }
    }
    s->commit();
  }

  json dashboard(db::Session& s, const DashboardQuery& query) { return BusinessFigures(s, store_).dashboard(query); }

  // The dashboard from the daily sums, then from the sales themselves (the
  // sums' zone record removed inside a transaction that is rolled back).
  std::pair<json, json> from_sums_and_from_sales(const DashboardQuery& query) {
    auto s = db_.session();
    EXPECT_TRUE(sales_summary_ready(*s, store_)) << "the sums would not be read";
    json sums = dashboard(*s, query);
    s->execute("DELETE FROM sales_summary_state WHERE store_id = ?", {store_});
    EXPECT_FALSE(sales_summary_ready(*s, store_));
    json sales = dashboard(*s, query);
    s->rollback();
    return {sums, sales};
  }

  testing::EnvGuard tz_{"TZ", "America/Bogota"};  // UTC-5 all year
};

TEST_F(SalesSummaryTest, DashboardFromTheDailySumsEqualsTheOneFromEverySale) {
  seed_year(true);
  struct Case {
    core::Date today;
    int hour;
    const char* period;
    bool by_operator = false;
  };
  const Case cases[] = {
      {ymd(2026, 6, 21), 12, "daily"},
      {ymd(2026, 6, 18), 21, "daily"},  // after 19:00 local the UTC date is already the 19th
      {ymd(2026, 6, 19), 7, "yesterday"},
      {ymd(2026, 3, 3), 12, "weekly"},  // from Monday 2 March
      {ymd(2026, 3, 3), 12, "7days"},   // from 25 February: days of two months
      {ymd(2026, 3, 2), 12, "monthly"},
      {ymd(2026, 6, 30), 23, "monthly"},
      {ymd(2026, 7, 2), 12, "30days"},
      {ymd(2026, 7, 2), 12, "previous_month"},
      {ymd(2026, 1, 1), 12, "annual"},
      {ymd(2026, 3, 1), 12, "annual"},  // two whole months and a day
      {ymd(2026, 12, 31), 22, "annual"},
      {ymd(2026, 12, 31), 22, "annual", true},  // the filtered sales are read from the sales either way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::format_date(c.today) + " " + c.period + (c.by_operator ? " by operator" : ""));
    testing::FixedClock clock(testing::local_instant(c.today, c.hour));
    DashboardQuery query;
    query.period = c.period;
    query.ranking_limit = 50;
    if (c.by_operator) query.operator_id = user_;
    const auto [sums, sales] = from_sums_and_from_sales(query);
    EXPECT_NE(sales.at("summary").at("transactions"), 0) << "a window without sales shows nothing";
    EXPECT_TRUE(sums == sales) << json::diff(sales, sums).dump(1);
  }
}

TEST_F(SalesSummaryTest, StoreWrittenBeforeTheSumsGetsThemAtStartAndAnswersTheSame) {
  seed_year(false);  // as an older program wrote them
  db_.execute("DELETE FROM sales_summary_state");
  testing::FixedClock clock(testing::local_instant(ymd(2026, 12, 31), 22));
  std::vector<json> before;
  {
    auto s = db_.session();
    ASSERT_FALSE(sales_summary_fresh(*s, store_));
    for (const auto period : kDashboardPeriods) before.push_back(dashboard(*s, {.period = std::string(period)}));
    s->rollback();
  }
  startup::create_db_and_tables(db_.engine());
  auto s = db_.session();
  EXPECT_TRUE(sales_summary_fresh(*s, store_));
  const auto rebuilt_at = s->scalar_text("SELECT CAST(rebuilt_at AS TEXT) FROM sales_summary_state WHERE store_id = ?",
                                         {store_});
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(kDashboardPeriods[i]);
    const json after = dashboard(*s, {.period = std::string(kDashboardPeriods[i])});
    EXPECT_TRUE(after == before[i]) << json::diff(before[i], after).dump(1);
  }
  const auto sums = testing::kept_and_rebuilt_summary(*s, store_);
  EXPECT_EQ(sums.kept, sums.rebuilt);

  // A second start finds them current and leaves them alone.
  core::advance_clock_for_tests(std::chrono::hours(1));
  startup::create_db_and_tables(db_.engine());
  auto again = db_.session();
  EXPECT_EQ(again->scalar_text("SELECT CAST(rebuilt_at AS TEXT) FROM sales_summary_state WHERE store_id = ?", {store_}),
            rebuilt_at);
  EXPECT_EQ(again->scalar_int("SELECT COUNT(*) FROM sales_summary_state WHERE store_id = ?", {store_}), 1);
}

TEST_F(SalesSummaryTest, SumsMissingASaleAreRebuiltAtStart) {
  seed_year(true);
  {
    testing::FixedClock clock(testing::local_instant(ymd(2026, 5, 5), 10));
    auto s = db_.session();
    testing::FigureRows rows(*s, store_, user_);
    rows.sale({.at = core::utc_now(), .total = "99.99", .without_summary = true});
    s->commit();
  }
  {
    auto s = db_.session();
    EXPECT_FALSE(sales_summary_fresh(*s, store_));
  }
  startup::create_db_and_tables(db_.engine());
  auto s = db_.session();
  EXPECT_TRUE(sales_summary_fresh(*s, store_));
  EXPECT_EQ(s->scalar_int("SELECT total_cents FROM sales_day_totals WHERE store_id = ? AND sale_date = ? AND "
                          "payment_method = 'cash'",
                          {store_, ymd(2026, 5, 5)}),
            9999);
}

TEST_F(SalesSummaryTest, AnotherTimeZoneReadsTheSalesUntilTheSumsAreRebuiltInIt) {
  seed_year(true);
  testing::EnvGuard madrid("TZ", "Europe/Madrid");  // 29 March 2026: 02:00 becomes 03:00
  {
    auto s = db_.session();
    EXPECT_FALSE(sales_summary_ready(*s, store_)) << "sums of Bogota's days read in Madrid";
    EXPECT_TRUE(refresh_sales_summary(*s, store_));
    s->commit();
  }
  for (const char* period : {"daily", "yesterday", "weekly", "7days", "monthly", "annual"}) {
    SCOPED_TRACE(period);
    testing::FixedClock clock(testing::local_instant(ymd(2026, 3, 30), 1));
    const auto [sums, sales] = from_sums_and_from_sales({.period = period, .ranking_limit = 50});
    EXPECT_TRUE(sums == sales) << json::diff(sales, sums).dump(1);
  }
}

}  // namespace
}  // namespace tikro::services
