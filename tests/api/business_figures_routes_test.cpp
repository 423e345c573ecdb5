// The owner's figures and reports under /api/business through real HTTP on a
// throw-away store, with the rows they read seeded at chosen local times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/decimal_json.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/business_figures_rows.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/pdf_readers.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Builds the calendar dates used both to seed rows and to place the fixed clock. std::chrono takes
// months and days as unsigned values.
core::Date ymd(int y, unsigned m, unsigned d) { return core::Date{year{y}, month{m}, day{d}}; }

// A JSON number of an answer as exact decimal text ("12000.00").
std::string num(const json& value) {
  const auto decimal = core::decimal_from_json(value);
  // A value that is not a decimal becomes readable text that holds its dump. The comparison then
  // fails and shows the raw JSON instead of throwing.
  return decimal ? decimal->to_string() : "not a number: " + value.dump();
}

// Each test gets its own store with only the business figures routes registered. tz_ is declared
// before store_, so the time zone is already set when the store is built.
class BusinessFiguresRoutesTest : public ::testing::Test {
 protected:
  BusinessFiguresRoutesTest() : tz_("TZ", "America/Bogota") {}  // UTC-5, no daylight saving

  // The fixture store's store_id is always added. If the path already carries a query, store_id is
  // joined with an ampersand. The extra query text must then begin with "&" itself. The
  // administrator's token is used unless who names another.
  testing::JsonAnswer get(const std::string& path, const std::string& query = "", const std::string& who = "") {
    const std::string sep = path.find('?') == std::string::npos ? "?" : "&";
    return testing::json_answer(
        store_.get(path + sep + "store_id=" + std::to_string(store_.store_id()) + query, who.empty() ? admin_ : who),
        true);
  }
  // A wrong status is recorded, but the body is still returned. The caller's lookups then fail on
  // that body.
  json dashboard(const std::string& query = "") {
    auto answer = get("/api/business/dashboard", query);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body;
  }

  // Seeds rows through the fixture and commits them.
  template <class F>
  void seed(F&& write) {
    auto session = store_.db().session();
    // FigureRows is bound to the store id and to the fixture operator's id, so seeded rows belong
    // to that store and that operator unless a row says otherwise.
    testing::FigureRows rows(*session, store_.store_id(), store_.operator_id());
    write(rows);
    session->commit();
  }

  testing::EnvGuard tz_;
  // Only register_business_figures_routes is mounted, so every path tested here is one of the
  // owner's figures routes.
  testing::ApiStore store_{[](Router& router) { register_business_figures_routes(router); }};
  // Bearer tokens for the store's administrator and operator. Most requests go as the
  // administrator, and the operator token is used to show refusals.
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
};

// Runs on a store with no rows. Each of the eight period names answers 200 with zero money, empty
// lists and null goal, best day and best hour. Health reports the lowest risk level at 0% credit
// sales. The expense variation reads 0.0 even though the previous month has nothing to compare
// with.
TEST_F(BusinessFiguresRoutesTest, EmptyStoreAnswersZerosForEveryPeriod) {
  // Now is held at 10 June 2026, 12:00 in Bogota, for the rest of the test.
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  for (const char* period : {"daily", "yesterday", "weekly", "7days", "30days", "monthly", "previous_month", "annual"}) {
    SCOPED_TRACE(period);
    const json d = dashboard(std::string("&period=") + period);
    for (const char* key : {"income", "expenses", "profit", "inventory_value", "sales_today", "sales_month",
                            "expenses_month", "profit_month", "ticket_average", "products_sold", "receivables",
                            "payables", "current_cash", "gross_profit", "net_profit", "losses_month", "losses"})
      EXPECT_EQ(num(d.at("summary").at(key)), "0.00") << key;
    // transactions is a plain integer count, not decimal text, so it is compared directly rather
    // than through num.
    EXPECT_EQ(d.at("summary").at("transactions"), 0);
    for (const char* list : {"most_rotation", "least_rotation", "inventory_products", "stagnant_products",
                             "fefo_alerts", "sales_reports", "payments", "insights", "alerts", "customer_ranking",
                             "supplier_ranking"})
      EXPECT_EQ(d.at(list), json::array()) << list;
    EXPECT_EQ(d.at("goal"), nullptr);
    EXPECT_EQ(d.at("best_day"), nullptr);
    EXPECT_EQ(d.at("best_hour"), nullptr);
    EXPECT_EQ(d.at("health").at("level"), "Excelente");
    EXPECT_EQ(d.at("health").at("message"), "Su negocio tiene riesgo BAJO porque el 0% de sus ventas estan fiadas.");
    // The variation is written with one decimal place, while money amounts carry two.
    EXPECT_EQ(num(d.at("expenses_analysis").at("variation")), "0.0");
  }
}

TEST_F(BusinessFiguresRoutesTest, SaleAtEightInTheEveningOfAMonthsLastDayStaysInThatDayAndMonth) {
  // 20:00 on 31 May in Bogota is 01:00 UTC on 1 June.
  const core::UtcTime sold_at = testing::local_instant(ymd(2026, 5, 31), 20);
  // Times are stored in UTC, so the stored text begins with 1 June. The assertions below prove
  // that the figures convert back to the local day before grouping.
  ASSERT_EQ(core::format_utc_storage(sold_at).substr(0, 13), "2026-06-01 01");
  seed([&](testing::FigureRows& rows) { rows.sale({.at = sold_at, .total = "15000"}); });

  testing::FixedClock clock(testing::local_instant(ymd(2026, 5, 31), 22));
  json daily = dashboard("&period=daily");
  EXPECT_EQ(num(daily.at("summary").at("income")), "15000.00");
  // The daily report labels its row with the local date. best_hour is the local hour 20, not the
  // UTC hour 01.
  EXPECT_EQ(daily.at("sales_reports").at(0).at("label"), "2026-05-31");
  EXPECT_EQ(daily.at("best_hour"), "20");
  // best_day numbers the weekdays with Sunday as 0.
  EXPECT_EQ(daily.at("best_day"), "0") << "31 May 2026 is a Sunday";
  json monthly = dashboard("&period=monthly");
  // The monthly period labels its report rows by month, here "2026-05".
  EXPECT_EQ(monthly.at("sales_reports").at(0).at("label"), "2026-05");
  EXPECT_EQ(num(monthly.at("summary").at("sales_month")), "15000.00");

  // set takes seconds since the epoch, so the local instant is converted. Now becomes 1 June at
  // 09:00 local, the first morning of a new month.
  clock.set(std::chrono::duration_cast<std::chrono::seconds>(
                testing::local_instant(ymd(2026, 6, 1), 9).time_since_epoch())
                .count());
  EXPECT_EQ(num(dashboard("&period=monthly").at("summary").at("income")), "0.00") << "June has no sale yet";
  // previous_month covers all of May. Unlike monthly, it labels its report rows by day, so the
  // single row is "2026-05-31".
  json previous = dashboard("&period=previous_month");
  EXPECT_EQ(num(previous.at("summary").at("income")), "15000.00");
  EXPECT_EQ(previous.at("sales_reports").at(0).at("label"), "2026-05-31");
  // Seen from 1 June, yesterday is 31 May, the day that holds the sale.
  EXPECT_EQ(num(dashboard("&period=yesterday").at("summary").at("income")), "15000.00");
}

// One sale has three lines, and one more sale falls the day before. A sale must count once in
// tickets and transactions, while every line adds its units and money.
TEST_F(BusinessFiguresRoutesTest, ThreeLineSaleCountsOnceInItsReportRowAndAddsItsUnits) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 18));
  seed([&](testing::FigureRows& rows) {
    const auto a = rows.product("Arroz", std::nullopt, "3000");
    const auto b = rows.product("Panela", std::nullopt, "2500");
    rows.stock(a, "40");
    rows.stock(b, "40");
    // One ticket with 2 + 1.5 + 1.5 = 5 units and 6000 + 3750 + 3750 = 13500.
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 10), 9),
               .total = "13500",
               .lines = {{a, "2", "6000"}, {b, "1.5", "3750"}, {b, "1.5", "3750"}}});
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 9), 9), .total = "3000", .lines = {{a, "1", "3000"}}});
  });
  const json d = dashboard("&period=7days");
  // The 7days window holds both 9 and 10 June. Report rows come newest day first.
  ASSERT_EQ(d.at("sales_reports").size(), 2u);
  const json& today = d.at("sales_reports").at(0);
  EXPECT_EQ(today.at("label"), "2026-06-10");
  // The three lines form a single ticket, so the row's ticket_average equals its total of 13500.
  EXPECT_EQ(today.at("tickets"), 1);
  EXPECT_EQ(num(today.at("total")), "13500.00");
  EXPECT_EQ(num(today.at("units")), "5.00");
  EXPECT_EQ(num(today.at("ticket_average")), "13500.00");
  EXPECT_EQ(d.at("sales_reports").at(1).at("label"), "2026-06-09");
  // 5 units today plus 1 yesterday make 6. There are 2 transactions, and the ticket_average is
  // (13500 + 3000) / 2 = 8250.
  EXPECT_EQ(num(d.at("summary").at("products_sold")), "6.00");
  EXPECT_EQ(d.at("summary").at("transactions"), 2);
  EXPECT_EQ(num(d.at("summary").at("ticket_average")), "8250.00");
  // Arroz sold 2 + 1 = 3 units for 6000 + 3000 = 9000. Panela also sold 3 units, but for 7500, and
  // Arroz is the row ranked first.
  EXPECT_EQ(num(d.at("most_rotation").at(0).at("quantity")), "3.00");
  EXPECT_EQ(num(d.at("most_rotation").at(0).at("total")), "9000.00");
  // Neither sale names a payment method, and both land under "cash": 2 tickets and 13500 + 3000 =
  // 16500.
  ASSERT_EQ(d.at("payments").size(), 1u);
  EXPECT_EQ(d.at("payments").at(0).at("method"), "cash");
  EXPECT_EQ(d.at("payments").at(0).at("tickets"), 2);
  EXPECT_EQ(num(d.at("payments").at(0).at("total")), "16500.00");
}

// Checks which expense and loss rows each figure counts, by date and status, at noon on 10 June
// with the monthly period.
TEST_F(BusinessFiguresRoutesTest, ExpensesLossesAndProfitFollowTheirDates) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  seed([&](testing::FigureRows& rows) {
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 2), 12), .total = "100000"});
    rows.expense("servicios", "Luz", "20000", ymd(2026, 6, 5));
    rows.expense("servicios", "Agua", "5000", ymd(2026, 6, 6), "pendiente");   // only in the categories
    rows.expense("arriendo", "Arriendo", "30000", ymd(2026, 6, 25));          // later this month
    rows.expense("arriendo", "Arriendo mayo", "40000", ymd(2026, 5, 25));     // previous month
    rows.loss("7000", ymd(2026, 6, 3));
  });
  // For monthly at 10 June, the period window ends tomorrow, while the month figures cover the
  // whole calendar month.
  const json d = dashboard("&period=monthly");
  const json& s = d.at("summary");
  EXPECT_EQ(num(s.at("expenses")), "20000.00") << "the window ends tomorrow; a pending expense does not count";
  EXPECT_EQ(num(s.at("expenses_month")), "50000.00") << "a paid expense dated later this month counts";
  EXPECT_EQ(num(s.at("losses_month")), "7000.00");
  EXPECT_EQ(num(s.at("losses")), "7000.00");
  // profit = period income 100000 − period expenses 20000 = 80000. profit_month = 100000 −
  // expenses_month 50000 − losses_month 7000 = 43000.
  EXPECT_EQ(num(s.at("profit")), "80000.00");
  EXPECT_EQ(num(s.at("profit_month")), "43000.00");
  // The sale has no lines, so gross_profit is 0. net_profit = 0 − 50000 − 7000 = −57000.
  EXPECT_EQ(num(s.at("gross_profit")), "0.00");
  EXPECT_EQ(num(s.at("net_profit")), "-57000.00");
  const json& e = d.at("expenses_analysis");
  // variation = (50000 − 40000) / 40000 × 100 = 25.0. sales_ratio = 50000 / 100000 × 100 = 50.0.
  EXPECT_EQ(num(e.at("previous_month")), "40000.00");
  EXPECT_EQ(num(e.at("variation")), "25.0");
  EXPECT_EQ(num(e.at("sales_ratio")), "50.0");
  // Only servicios is listed: the paid Luz 20000 plus the pending Agua 5000 give 25000 over 2
  // rows. The 25 June rent, past the window's end, brings no arriendo entry.
  ASSERT_EQ(e.at("categories").size(), 1u) << e.dump();
  EXPECT_EQ(e.at("categories").at(0).at("category"), "servicios");
  EXPECT_EQ(num(e.at("categories").at(0).at("total")), "25000.00");
  EXPECT_EQ(e.at("categories").at(0).at("count"), 2);
  // The last insight quotes expenses_month with a thousands separator and no cents.
  EXPECT_EQ(d.at("insights").back().at("message"),
            "Los gastos estan en COP 50,000; variacion de 25.0% frente al mes anterior.");
}

// Health adds one point per risk it finds and picks its level from the total. The message always
// quotes the share of sales made on credit.
TEST_F(BusinessFiguresRoutesTest, HealthCountsItsRiskPoints) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  const core::UtcTime at = testing::local_instant(ymd(2026, 6, 8), 12);
  seed([&](testing::FigureRows& rows) {
    // 35000 of 100000 sold on credit is 35.0%, worth one point and the middle level.
    rows.sale({.at = at, .total = "65000"});
    rows.sale({.at = at, .total = "35000", .payment_method = "credit"});
  });
  // No period is given, so the dashboard uses its default.
  json health = dashboard().at("health");
  EXPECT_EQ(health.at("level"), "Atencion");
  EXPECT_EQ(health.at("points"), 1);
  EXPECT_EQ(health.at("message"), "Su negocio tiene riesgo MEDIO porque el 35.0% de sus ventas estan fiadas.");

  seed([&](testing::FigureRows& rows) {
    // The sales carry no register, so current cash is the opening 0 minus the 1000 "salida", which
    // is −1000.
    const auto reg = rows.cash_register("Caja 1", "0", at);
    rows.movement(reg, "salida", "1000", at);                                       // current cash below 0
    rows.payable(rows.supplier("Lacteos"), "60000", "0", "pendiente", std::nullopt, at);  // above half the sales
    rows.customer("Deudor", "40000");                                               // above 35 % of the sales
  });
  // Four points now: the credit share, negative cash, a 60000 payable above half of the 100000 in
  // sales, and a 40000 customer debt above 35000.
  health = dashboard().at("health");
  EXPECT_EQ(health.at("level"), "Riesgo");
  EXPECT_EQ(health.at("points"), 4);
  EXPECT_EQ(health.at("message"), "Su negocio tiene riesgo ALTO porque el 35.0% de sus ventas estan fiadas.");
}

// Today's visit is announced at every tested hour. Tomorrow's visit appears only at 8 and 18
// local.
TEST_F(BusinessFiguresRoutesTest, TomorrowsVisitIsAnnouncedOnlyAtEightAndEighteen) {
  // Visits are stored as local wall-clock times. The cancelled one at 16:00 today never appears.
  seed([&](testing::FigureRows& rows) {
    const auto supplier = rows.supplier("Distribuidora Sol");
    rows.visit(supplier, testing::wall_clock(ymd(2026, 6, 10), 15, 30));
    rows.visit(supplier, testing::wall_clock(ymd(2026, 6, 11), 9, 5));
    rows.visit(supplier, testing::wall_clock(ymd(2026, 6, 10), 16), "cancelada");
  });
  struct Case {
    int hour;
    bool tomorrow;
  };
  // The clock stands at half past each hour. At 8:30 and 18:30 the 09:05 visit of 11 June is added
  // as tomorrow's. Today's 15:30 visit is listed even at 17:30 and 23:30, after it has passed.
  for (const Case c : {Case{8, true}, Case{18, true}, Case{7, false}, Case{9, false}, Case{17, false}, Case{23, false}}) {
    SCOPED_TRACE(c.hour);
    testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), c.hour, 30));
    const auto answer = get("/api/business/alerts");
    ASSERT_EQ(answer.status, 200);
    json expected = json::array({{{"type", "supplier"},
                                  {"title", "Proveedor hoy"},
                                  {"message", "Distribuidora Sol tiene visita programada hoy a las 15:30."}}});
    if (c.tomorrow)
      expected.push_back({{"type", "supplier"},
                          {"title", "Proveedor mañana"},
                          {"message", "Distribuidora Sol tiene visita programada mañana a las 09:05."}});
    // Today's alert always comes before tomorrow's.
    EXPECT_EQ(answer.body, expected);
  }
}

// Builds one case of each alert kind and expects them in a fixed order, each with its exact text.
TEST_F(BusinessFiguresRoutesTest, AlertsComeInTheirOrderWithTheirTexts) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  seed([&](testing::FigureRows& rows) {
    // A register opened at 20:00 yesterday and never closed raises the cash alert.
    rows.cash_register("Caja 1", "0", testing::local_instant(ymd(2026, 6, 9), 20));
    // Sal at 5 units counts as low stock, and Azucar at 6 does not, hence "1 productos".
    rows.stock(rows.product("Sal"), "5");
    rows.stock(rows.product("Azucar"), "6");
    // Debe owes 1000 with a due date of yesterday. Pagó owes nothing and raises no alert.
    rows.customer("Debe", "1000", ymd(2026, 6, 9));
    rows.customer("Pagó", "0", ymd(2026, 6, 1));
    // 9000 owed with 1000 paid and a due date of yesterday counts as one overdue payable.
    rows.payable(rows.supplier("Aseo"), "9000", "1000", "parcial", ymd(2026, 6, 9), core::utc_now());
    // Due 15 June, five days ahead, so it is within reach of the alert. Its amount 89900.50 is
    // shown without cents as 89,900.
    rows.expense("servicios", "Internet", "89900.50", ymd(2026, 6, 15), "pendiente");
    rows.expense("servicios", "Gas", "10000", ymd(2026, 6, 16), "pendiente");  // more than 5 days ahead
  });
  const auto answer = get("/api/business/alerts");
  ASSERT_EQ(answer.status, 200);
  // Order: cash, inventory, receivable, payable, then each pending expense by name.
  EXPECT_EQ(answer.body, json::parse(R"([
    {"type":"cash","title":"Caja sin cerrar","message":"Hay una caja abierta desde un día anterior."},
    {"type":"inventory","title":"Stock bajo","message":"1 productos tienen 5 unidades o menos."},
    {"type":"receivable","title":"Fiados vencidos","message":"1 clientes tienen deuda vencida."},
    {"type":"payable","title":"Proveedores pendientes","message":"1 cuentas por pagar están vencidas."},
    {"type":"expense","title":"Gasto pendiente: Internet","message":"Debe pagarse el 2026-06-15 por COP 89,900."}
  ])")) << answer.body.dump();
  // The dashboard's alerts list must be identical to the alerts route's answer.
  EXPECT_EQ(dashboard().at("alerts"), answer.body);
}

// Overdue days are counted from each customer's due date to today and sorted into aging buckets.
TEST_F(BusinessFiguresRoutesTest, CustomerAnalysisAgesTheDebtFromItsDueDate) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  seed([&](testing::FigureRows& rows) {
    const auto paid_up = rows.customer("Sin deuda", "0", ymd(2026, 4, 26));  // 45 days ago
    const auto old = rows.customer("Antigua", "5000", ymd(2026, 3, 12));     // 90 days ago
    rows.customer("Nueva", "0", ymd(2026, 6, 10));
    // Sales 48 h and 24 h ago give each customer its total_spent.
    rows.sale({.at = core::utc_now() - 48h, .total = "20000", .customer_id = paid_up});
    rows.sale({.at = core::utc_now() - 24h, .total = "1000.50", .customer_id = old});
  });
  const auto answer = get("/api/business/customers-analysis");
  ASSERT_EQ(answer.status, 200);
  // The expected order matches total_spent from highest to lowest: 20000, 1000.50, then nothing.
  ASSERT_EQ(answer.body.size(), 3u);
  const json& first = answer.body.at(0);
  EXPECT_EQ(first.at("name"), "Sin deuda");
  EXPECT_EQ(num(first.at("total_spent")), "20000.00");
  EXPECT_EQ(num(first.at("balance")), "0.00");
  // overdue_days counts from the due date even with a zero balance. 26 April to 10 June is 4 + 31
  // + 10 = 45 days, which falls in "30+".
  EXPECT_EQ(first.at("overdue_days"), 45);
  EXPECT_EQ(first.at("aging"), "30+");
  // 12 March to 10 June is 19 + 30 + 31 + 10 = 90 days, and 90 falls in "90+".
  EXPECT_EQ(answer.body.at(1).at("overdue_days"), 90);
  EXPECT_EQ(answer.body.at(1).at("aging"), "90+");
  EXPECT_EQ(answer.body.at(2).at("overdue_days"), 0) << "a due date of today is not overdue";
  EXPECT_EQ(answer.body.at(2).at("aging"), "al_dia");
}

// Shows that equal counts keep the order of the stock rows rather than the product ids. The
// inventory list is sorted by name instead.
TEST_F(BusinessFiguresRoutesTest, RankingTiesKeepTheStockRowOrder) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  std::int64_t first = 0, second = 0, third = 0;
  seed([&](testing::FigureRows& rows) {
    // Products are created in the order third, first, second, but their stock rows are added
    // first, second, third. Id order and stock order therefore differ.
    third = rows.product("c tercero");
    first = rows.product("B primero");
    second = rows.product("a segundo");
    rows.stock(first, "10");
    rows.stock(second, "10");
    rows.stock(third, "10");
    const auto at = testing::local_instant(ymd(2026, 6, 9), 12);
    // first and second each sell 2 units, and third sells none.
    rows.sale({.at = at, .total = "4", .lines = {{first, "2", "2"}, {second, "2", "2"}}});
  });
  // ranking_limit=1 trims each list to one row. The 2-to-2 tie goes to first, whose stock row came
  // earlier.
  const json d = dashboard("&ranking_limit=1&period=7days");
  ASSERT_EQ(d.at("most_rotation").size(), 1u);
  EXPECT_EQ(d.at("most_rotation").at(0).at("product_id"), first);
  ASSERT_EQ(d.at("least_rotation").size(), 1u);
  EXPECT_EQ(d.at("least_rotation").at(0).at("product_id"), third);
  // third was never sold, so days_without_sale is null rather than a number.
  ASSERT_EQ(d.at("stagnant_products").size(), 1u);
  EXPECT_EQ(d.at("stagnant_products").at(0).at("product_id"), third);
  EXPECT_EQ(d.at("stagnant_products").at(0).at("days_without_sale"), nullptr);
  std::vector<std::string> names;
  for (const auto& row : d.at("inventory_products")) names.push_back(row.at("name").get<std::string>());
  // The list is in name order ignoring case; plain byte order would put "B primero" before "a
  // segundo".
  EXPECT_EQ(names, (std::vector<std::string>{"a segundo", "B primero", "c tercero"}));
  const json all = dashboard("&ranking_limit=3&period=7days");
  // With three rows the tie breaks the same way: second follows first in most_rotation, and first
  // follows third in least_rotation.
  EXPECT_EQ(all.at("most_rotation").at(1).at("product_id"), second);
  EXPECT_EQ(all.at("least_rotation").at(1).at("product_id"), first);
}

TEST_F(BusinessFiguresRoutesTest, DaylightSavingZoneKeepsLocalDaysAndHours) {
  // This guard replaces the fixture's Bogota zone for the rest of the test.
  testing::EnvGuard madrid("TZ", "Europe/Madrid");  // 29 March 2026: 02:00 becomes 03:00
  seed([&](testing::FigureRows& rows) {
    // 00:30 local on the 29th is still winter time: 23:30 UTC on the 28th.
    rows.sale({.at = testing::local_instant(ymd(2026, 3, 29), 0, 30), .total = "100"});
    // 12:10 local on the 29th is summer time: 10:10 UTC.
    rows.sale({.at = testing::local_instant(ymd(2026, 3, 29), 12, 10), .total = "250"});
    // 23:59 on the 28th belongs to the day before the other two in local time.
    rows.sale({.at = testing::local_instant(ymd(2026, 3, 28), 23, 59), .total = "40"});
  });
  testing::FixedClock clock(testing::local_instant(ymd(2026, 3, 29), 20));
  const json daily = dashboard("&period=daily");
  // 100 + 250 = 350 falls on the local 29th.
  EXPECT_EQ(num(daily.at("summary").at("income")), "350.00");
  // Hour 12 holds 250, more than the 100 at hour 0.
  EXPECT_EQ(daily.at("best_hour"), "12");
  // 29 March 2026 is a Sunday.
  EXPECT_EQ(daily.at("best_day"), "0");
  const json week = dashboard("&period=7days");
  // There are two local days: the 29th with 350 first, then the 28th with 40. Grouping by UTC day
  // would instead put the 00:30 sale together with the 40.
  ASSERT_EQ(week.at("sales_reports").size(), 2u);
  EXPECT_EQ(num(week.at("sales_reports").at(0).at("total")), "350.00");
  EXPECT_EQ(num(week.at("sales_reports").at(1).at("total")), "40.00");
  EXPECT_EQ(week.at("sales_reports").at(1).at("label"), "2026-03-28");
}

TEST_F(BusinessFiguresRoutesTest, RefundsOfBothKindsLeaveTheSalesFiguresAsSold) {
  // The figures add the sales as sold; a refund is money of its own day
  // (the register counts it), not a change of the sale.
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  // The refunds are recorded against sales whose money and units must still count in full below.
  std::int64_t rice = 0;
  seed([&](testing::FigureRows& rows) {
    rice = rows.product("Arroz", std::nullopt, "3000");
    rows.stock(rice, "50");
    const auto at = testing::local_instant(ymd(2026, 6, 10), 9);
    const auto partial = rows.sale({.at = at, .total = "9000", .lines = {{rice, "1", "3000"}, {rice, "2", "6000"}}});
    // Refunds the first line, worth 3000, an hour after the sale.
    rows.refund(partial, "3000", {rows.line_ids(partial).at(0)}, at + 1h);
    const auto whole = rows.sale({.at = at, .total = "3000", .lines = {{rice, "1", "3000"}}});
    // An empty list of line ids refunds the whole sale, two hours later.
    rows.refund(whole, "3000", {}, at + 2h);
    // Half a unit paid by transfer, to keep it out of the cash figures.
    rows.sale({.at = at, .total = "1500.25", .lines = {{rice, "0.5", "1500.25"}}, .payment_method = "transfer"});
  });
  const json d = dashboard("&period=daily");
  // By hand: 9,000 + 3,000 + 1,500.25; 3 tickets; 4.5 units of rice.
  EXPECT_EQ(num(d.at("summary").at("income")), "13500.25");
  EXPECT_EQ(d.at("summary").at("transactions"), 3);
  EXPECT_EQ(num(d.at("summary").at("products_sold")), "4.50");
  // handled_cash counts the two cash sales, 9000 + 3000, and leaves out the transfer and both
  // refunds.
  EXPECT_EQ(num(d.at("cash_stats").at("handled_cash")), "12000.00");
  // Units 1 + 2 + 1 + 0.5 = 4.5, untouched by the refunds.
  EXPECT_EQ(num(d.at("most_rotation").at(0).at("quantity")), "4.50");
  EXPECT_EQ(num(d.at("most_rotation").at(0).at("total")), "13500.25");
  // 13500.25 / 3 = 4500.08333…, written with ten decimal places.
  EXPECT_EQ(num(d.at("summary").at("ticket_average")), "4500.0833333333");
}

// The register and operator filters narrow the period's sales, while today's sales, current cash
// and the filter lists keep their own scope.
TEST_F(BusinessFiguresRoutesTest, FiltersNarrowThePeriodSalesOnly) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  std::int64_t reg = 0;
  seed([&](testing::FigureRows& rows) {
    const auto at = testing::local_instant(ymd(2026, 6, 10), 9);
    // An unnamed register opened with 100.
    reg = rows.cash_register("", "100", at);
    // 1000 goes through the register, 500 through no register, and 200 is made by the
    // administrator.
    rows.sale({.at = at, .total = "1000", .cash_register_id = reg});
    rows.sale({.at = at, .total = "500"});
    rows.sale({.at = at, .total = "200", .user_id = store_.admin_id()});
  });
  const json d = dashboard("&period=daily&cash_register_id=" + std::to_string(reg));
  EXPECT_EQ(num(d.at("summary").at("income")), "1000.00");
  EXPECT_EQ(num(d.at("summary").at("sales_today")), "1700.00") << "today's sales are the whole store's";
  // current_cash = opening 100 + the register's 1000 sale = 1100.
  EXPECT_EQ(num(d.at("summary").at("current_cash")), "1100.00");
  // A register with an empty name is listed as "Caja " followed by its id.
  EXPECT_EQ(d.at("filters").at("cash_registers"), json::parse("[{\"id\":" + std::to_string(reg) + ",\"name\":\"Caja " +
                                                               std::to_string(reg) + "\"}]"));
  // The operator filter set to the administrator keeps only the 200 sale.
  const json by_operator = dashboard("&period=daily&operator_id=" + std::to_string(store_.admin_id()));
  EXPECT_EQ(num(by_operator.at("summary").at("income")), "200.00");
  // Zero ids apply no filter: 1000 + 500 + 200 = 1700.
  EXPECT_EQ(num(dashboard("&period=daily&cash_register_id=0&operator_id=0").at("summary").at("income")), "1700.00");
}

// Covers inventory value at store prices, stagnant stock, lots near expiry and progress toward the
// month's goal.
TEST_F(BusinessFiguresRoutesTest, StagnantExpiringAndGoalFigures) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  seed([&](testing::FigureRows& rows) {
    const auto milk = rows.product("Leche", std::nullopt, "4000");
    // The store price 4200.50 replaces Leche's product price of 4000 in every value figure.
    rows.store_price(milk, store_.store_id(), "4200.50");
    const auto bread = rows.product("Pan", std::nullopt, "1000");
    const auto eggs = rows.product("Huevos", std::nullopt, "500");
    rows.stock(milk, "10");
    rows.stock(bread, "20");
    rows.stock(eggs, "30");
    rows.lot(milk, "4", ymd(2026, 6, 20));
    rows.lot(bread, "3", ymd(2026, 7, 11));   // 31 days ahead: not listed
    rows.lot(eggs, "6", ymd(2026, 6, 12));    // sold 3 days ago: skipped
    rows.sale({.at = testing::local_instant(ymd(2026, 5, 1), 10), .total = "1000", .lines = {{bread, "1", "1000"}}});
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 7), 10), .total = "500", .lines = {{eggs, "1", "500"}}});
    rows.goal("2026-06", "1000");
  });
  // The annual period is used here, yet the goal below still measures the current month only.
  const json d = dashboard("&period=annual");
  EXPECT_EQ(num(d.at("summary").at("inventory_value")), "77005.00") << "10 × 4,200.50 + 20 × 1,000 + 30 × 500";
  std::vector<std::int64_t> days;
  // A null days_without_sale is stored as −1 for the comparison. Leche, never sold, comes first.
  // Pan follows: last sold 1 May, 40 days before 10 June. Huevos, sold 3 days ago, is not
  // stagnant.
  for (const auto& row : d.at("stagnant_products"))
    days.push_back(row.at("days_without_sale").is_null() ? -1 : row.at("days_without_sale").get<std::int64_t>());
  EXPECT_EQ(days, (std::vector<std::int64_t>{-1, 40})) << d.at("stagnant_products").dump();
  ASSERT_EQ(d.at("fefo_alerts").size(), 1u) << d.at("fefo_alerts").dump();
  EXPECT_EQ(d.at("fefo_alerts").at(0).at("name"), "Leche");
  // Leche's lot expires on 20 June, 10 days ahead.
  EXPECT_EQ(d.at("fefo_alerts").at(0).at("days_to_expire"), 10);
  // The stagnant value is Leche 10 × 4200.50 = 42005 plus Pan 20 × 1000 = 20000, which makes
  // 62005.
  EXPECT_EQ(d.at("insights").at(0).at("message"),
            "Tienes aproximadamente COP 62,005 en mercancia sin movimiento durante mas de 30 dias.");
  // The expiring value is the lot's 4 units × 4200.50 = 16802.
  EXPECT_EQ(d.at("insights").at(1).at("message"), "Hay COP 16,802 en mercancia que vence durante los proximos 30 dias.");
  // Against the June goal of 1000, only the 500 June sale counts; the 1 May sale does not. 500 /
  // 1000 gives 50.0.
  EXPECT_EQ(num(d.at("goal").at("current")), "500.00");
  EXPECT_EQ(num(d.at("goal").at("progress")), "50.0");
}

// Checks the label the audit view builds for each entity type, id and metadata.
TEST_F(BusinessFiguresRoutesTest, AuditViewLabelsItsEntities) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  struct Case {
    std::string type;
    std::optional<std::string> id;
    std::optional<std::string> metadata;
    std::string label;
  };
  // An empty label marks the two cases whose label names a user, filled in below.
  std::vector<Case> cases;
  seed([&](testing::FigureRows& rows) {
    const auto product = std::to_string(rows.product("Gaseosa"));
    const auto reg = std::to_string(rows.cash_register("Caja barra", "0", core::utc_now()));
    const auto op = std::to_string(store_.operator_id());
    // Sale and movement ids follow "#". A known product or register shows its name, an unknown
    // product id shows "#id", and a missing one shows "#-". A register id that is not a number
    // reads "Caja principal". Expense and loss labels take concept or reason from the metadata. An
    // unknown type echoes itself.
    cases = {
        {"sale", "7", std::nullopt, "Venta #7"},
        {"sale", std::nullopt, std::nullopt, "Venta"},
        {"product", product, std::nullopt, "Producto: Gaseosa"},
        {"product", "999999", std::nullopt, "Producto #999999"},
        {"product", std::nullopt, std::nullopt, "Producto #-"},
        {"cash_register", reg, std::nullopt, "Caja barra"},
        {"cash_register", "abc", std::nullopt, "Caja principal"},
        {"cash_reconciliation", "1", "{\"user_id\": " + op + "}", ""},
        {"cash_reconciliation", "1", "{}", "Arqueo de caja"},
        {"expense", "3", "{\"concept\": \"Luz\"}", "Gasto: Luz"},
        {"expense", "3", std::nullopt, "Gasto"},
        {"business_loss", "4", "{\"reason\": \"vencido\"}", "Perdida: vencido"},
        {"inventory_movement", "5", std::nullopt, "Movimiento de inventario #5"},
        {"inventory_movement", std::nullopt, std::nullopt, "Movimiento de inventario"},
        {"user", op, std::nullopt, ""},
        {"user", "424242", std::nullopt, "Usuario #424242"},
        {"round", "9", std::nullopt, "round #9"},
        {"round", std::nullopt, std::nullopt, "round"},
    };
    core::UtcTime at = core::utc_now() - 1h;
    // Each record is stamped one second after the last, starting an hour ago, so the newest-first
    // answer is the cases in reverse.
    for (const auto& c : cases) rows.audit("x.action", c.type, c.id, c.metadata, at += 1s);
  });
  const auto answer = get("/api/business/audit");
  ASSERT_EQ(answer.status, 200);
  ASSERT_EQ(answer.body.size(), cases.size());
  // The user_name of the newest row is taken as the name that the user label and the
  // reconciliation label must carry.
  const std::string operator_name = answer.body.at(0).at("user_name");
  EXPECT_FALSE(operator_name.empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& row = answer.body.at(cases.size() - 1 - i);  // newest first
    std::string expected = cases[i].label;
    if (expected.empty()) expected = (cases[i].type == "user" ? "Usuario: " : "Arqueo de ") + operator_name;
    EXPECT_EQ(row.at("entity_label"), expected) << cases[i].type;
    EXPECT_EQ(row.at("entity_type"), cases[i].type);
  }
}

TEST_F(BusinessFiguresRoutesTest, QueryOutsideItsRangesIsRefusedAndOperatorsAreKeptOut) {
  // ranking_limit must lie between 1 and 50, and hourly is not a period the dashboard accepts.
  for (const char* query : {"&period=hourly", "&ranking_limit=0", "&ranking_limit=51"})
    EXPECT_EQ(get("/api/business/dashboard", query).status, 422) << query;
  // The PDF refuses annual, though the dashboard accepts it.
  EXPECT_EQ(get("/api/business/report.pdf", "&period=annual").status, 422);
  // The operator is refused on every figures route, with 403.
  for (const char* path : {"/api/business/dashboard", "/api/business/alerts", "/api/business/customers-analysis",
                           "/api/business/audit", "/api/business/export.csv", "/api/business/report.pdf"})
    EXPECT_EQ(get(path, "", operator_).status, 403) << path;
}

TEST_F(BusinessFiguresRoutesTest, AccountingCsvListsSalesThenPaidExpenses) {
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 10), 12));
  // The raw response is kept because the body is CSV, not JSON.
  auto csv = store_.get("/api/business/export.csv?store_id=" + std::to_string(store_.store_id()), admin_);
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv");
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=reporte-contable-tikro.csv");
  // With no rows, only the header line is written, ended by CRLF.
  EXPECT_EQ(csv->body, "fecha,tipo,concepto,valor\r\n");

  std::int64_t late = 0, early = 0;
  seed([&](testing::FigureRows& rows) {
    // 21:00 on 9 June in Bogota is 02:00 UTC on 10 June.
    late = rows.sale({.at = testing::local_instant(ymd(2026, 6, 9), 21), .total = "12000"});
    // 0.5 is written as 0.50.
    early = rows.sale({.at = testing::local_instant(ymd(2026, 6, 8), 8), .total = "0.5"});
    // A concept holding a comma and quotes, to exercise CSV quoting.
    rows.expense("servicios", "Luz, agua y \"gas\"", "20000.10", ymd(2026, 6, 5));
    rows.expense("servicios", "Arriendo", "300000", ymd(2026, 6, 7));
    // The pending expense must not appear in the export.
    rows.expense("servicios", "Pendiente", "1", ymd(2026, 6, 8), "pendiente");
  });
  csv = store_.get("/api/business/export.csv?store_id=" + std::to_string(store_.store_id()), admin_);
  ASSERT_TRUE(csv);
  // Sales come first, newest first by local date; the 21:00 sale is 9 June though stored as 10
  // June UTC. Paid expenses follow, newest first. The quoted concept has each inner quote doubled.
  EXPECT_EQ(csv->body, "fecha,tipo,concepto,valor\r\n"
                       "2026-06-09,ingreso,Venta #" + std::to_string(late) + ",12000.00\r\n"
                       "2026-06-08,ingreso,Venta #" + std::to_string(early) + ",0.50\r\n"
                       "2026-06-07,gasto,Arriendo,300000.00\r\n"
                       "2026-06-05,gasto,\"Luz, agua y \"\"gas\"\"\",20000.10\r\n");
}

TEST_F(BusinessFiguresRoutesTest, PdfReportSumsFromTheStartOfItsPeriod) {
  // Monday 8 June 2026.
  testing::FixedClock clock(testing::local_instant(ymd(2026, 6, 8), 18));
  seed([&](testing::FigureRows& rows) {
    // 00:05 Monday counts for the day and the week. 23:55 Sunday falls in neither of those, but it
    // is in the month.
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 8), 0, 5), .total = "12000"});
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 7), 23, 55), .total = "5000"});  // Sunday
    rows.sale({.at = testing::local_instant(ymd(2026, 6, 1), 9), .total = "1000"});
    rows.expense("servicios", "Luz", "2000", ymd(2026, 6, 8));
    rows.expense("servicios", "Arriendo", "300000", ymd(2026, 6, 28));  // later this month: counts already
  });
  struct Case {
    std::string period;
    std::string since;
    std::string income;
    std::string expenses;
    std::string profit;
  };
  // Income: daily 12000, weekly from Monday 8 June the same 12000, monthly 12000 + 5000 + 1000 =
  // 18000. Expenses are 2000 + 300000 = 302000 in every period. Profit is income − expenses:
  // −290000 daily and weekly, −284000 monthly.
  for (const Case& c : {Case{"daily", "2026-06-08", "12,000", "302,000", "-290,000"},
                        Case{"weekly", "2026-06-08", "12,000", "302,000", "-290,000"},
                        Case{"monthly", "2026-06-01", "18,000", "302,000", "-284,000"}}) {
    SCOPED_TRACE(c.period);
    auto pdf = store_.get("/api/business/report.pdf?period=" + c.period +
                              "&store_id=" + std::to_string(store_.store_id()),
                          admin_);
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf->get_header_value("Content-Disposition"), "attachment; filename=reporte-" + c.period + "-tikro-brio.pdf");
    // An exit code of 0 from qpdf means the file's structure passed its check.
    EXPECT_EQ(testing::qpdf_check(pdf->body).exit_code, 0);
    // The raw stream must draw the Desde and Hasta dates as one text string with two spaces
    // between them.
    EXPECT_NE(pdf->body.find("(Desde: " + c.since + "  Hasta: 2026-06-08) Tj"), std::string::npos);
    const std::string text = testing::pdf_text(pdf->body);
    for (const std::string line :
         {std::string("TIKRO Brio - Reporte financiero"), "Periodo: " + c.period,
          "Desde: " + c.since, std::string("Hasta: 2026-06-08"), "Ingresos: COP " + c.income, "Gastos: COP " + c.expenses,
          "Utilidad: COP " + c.profit, std::string("Generado automaticamente por TIKRO Brio.")})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Without a period the report falls back to daily, as its file name shows.
  auto fallback = store_.get("/api/business/report.pdf?store_id=" + std::to_string(store_.store_id()), admin_);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->get_header_value("Content-Disposition"), "attachment; filename=reporte-daily-tikro-brio.pdf");
}

}  // namespace
}  // namespace tikro::api
