// The owner's dashboard of one period (see business_figures.hpp).
#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "backend/core/ascii.hpp"
#include "backend/core/money.hpp"
#include "backend/services/business_figures.hpp"
#include "backend/services/business_figures_values.hpp"
#include "backend/services/sales_summary.hpp"

namespace tikro::services {

using core::Decimal;
using core::kMoneyScale;
using core::kQuantityScale;

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Moves by whole days through sys_days, so month and year ends roll over: one day after January 31
// is February 1.
core::Date add_days(core::Date date, int count) { return core::Date(sys_days(date) + days(count)); }
core::Date first_of_month(core::Date date) { return date.year() / date.month() / std::chrono::day(1); }
// Only called with a month's first day; one month after a day 1 is always a valid date.
core::Date next_month(core::Date first) { return first + std::chrono::months(1); }

// A part of a window in the daily sums: the rows of one span ("day" or
// "month") whose span_start lies in [from, to).
struct SpanRange {
  // Compared with the span column of the totals tables, so it holds either "day" or "month".
  const char* span;
  core::Date from;
  core::Date to;
};

// The window [start, end) as day rows up to the first month start, whole
// months, then day rows again: a year is read as eleven months and some days.
std::vector<SpanRange> span_ranges(core::Date start, core::Date end) {
  // Example: from the 9th of February to March 11 gives day rows [Feb 9, Mar 1) and day rows [Mar
  // 1, Mar 11) with no month; from January 1 to March 11 gives month rows [Jan 1, Mar 1) and day
  // rows [Mar 1, Mar 11). A window whose start is not before its end gives no ranges.
  std::vector<SpanRange> ranges;
  core::Date cursor = start;
  // A start that is already a month's first day skips the leading day part.
  if (cursor < end && cursor.day() != std::chrono::day(1)) {
    const core::Date stop = std::min(next_month(first_of_month(cursor)), end);
    ranges.push_back({"day", cursor, stop});
    cursor = stop;
  }
  // Here cursor is a month's first day (the start, or the stop above) unless the window already
  // ended; the month part then grows while one more whole month still fits before end.
  const core::Date months_from = cursor;
  while (cursor < end && next_month(cursor) <= end) cursor = next_month(cursor);
  if (months_from < cursor) ranges.push_back({"month", months_from, cursor});
  // Whatever follows the last whole month is read as day rows.
  if (cursor < end) ranges.push_back({"day", cursor, end});
  return ranges;
}

}  // namespace

// Maps a period name to a local date range [start, end); every period except "yesterday" and
// "previous_month" ends tomorrow, so today is included. An unknown name throws
// std::invalid_argument.
PeriodWindow period_window(std::string_view period, core::Date today) {
  const core::Date tomorrow = add_days(today, 1);
  const core::Date month = first_of_month(today);
  if (period == "daily") return {today, tomorrow};
  if (period == "yesterday") return {add_days(today, -1), today};
  if (period == "weekly") {
    // ISO encoding numbers Monday 1 to Sunday 7, so from_monday runs 0 on Monday to 6 on Sunday:
    // on a Wednesday the week starts two days back.
    const unsigned from_monday = std::chrono::weekday(sys_days(today)).iso_encoding() - 1;
    return {add_days(today, -static_cast<int>(from_monday)), tomorrow};
  }
  // Seven days counting today; "30days" below likewise counts 30 days with today.
  if (period == "7days") return {add_days(today, -6), tomorrow};
  if (period == "30days") return {add_days(today, -29), tomorrow};
  if (period == "monthly") return {month, tomorrow};
  // The day before this month's first day lies in the previous month, so a current month starting
  // March 1 gives [February 1, March 1).
  if (period == "previous_month") return {first_of_month(add_days(month, -1)), month};
  if (period == "annual") return {today.year() / std::chrono::January / std::chrono::day(1), tomorrow};
  throw std::invalid_argument("unknown dashboard period");
}

// Labels group period rows: "monthly" keeps the first seven characters of the formatted date (year
// and month), "annual" the first four, "weekly" a week number, every other period the whole date.
std::string sales_report_label(std::string_view period, core::Date local_date) {
  const std::string date = core::format_date(local_date);
  if (period == "monthly") return date.substr(0, 7);
  if (period == "annual") return date.substr(0, 4);
  if (period != "weekly") return date;
  const core::Date january_first = local_date.year() / std::chrono::January / std::chrono::day(1);
  // Zero-based: January 1 gives 0.
  const int day_of_year = static_cast<int>(days_between(january_first, local_date));
  const int from_monday = static_cast<int>(std::chrono::weekday(sys_days(local_date)).iso_encoding()) - 1;
  // Week 1 starts on the year's first Monday and the days before it fall in week 0: if January 1
  // is a Wednesday, (0 + 7 - 2) / 7 = 0 gives "-S00"; if it is a Monday, (0 + 7 - 0) / 7 = 1 gives
  // "-S01", and the next Monday, day 7, gives 2.
  const int week = (day_of_year + 7 - from_monday) / 7;
  // Pads to two digits so week labels of one year sort as text in week order.
  return date.substr(0, 4) + "-S" + (week < 10 ? "0" : "") + std::to_string(week);
}

namespace {

// A WHERE clause over the sales `s` and its parameters.
struct SalesWhere {
  std::string sql;
  db::Params params;
};

// Each optional clause appends exactly one placeholder and one parameter, keeping both in the same
// order; the lower bound is inclusive and the upper bound exclusive.
SalesWhere sales_from(std::int64_t store_id, core::UtcTime from, std::optional<core::UtcTime> to,
                      std::optional<std::int64_t> cash_register_id, std::optional<std::int64_t> operator_id) {
  SalesWhere filter{"s.store_id = ? AND s.created_at >= ?", {store_id, from}};
  if (to) {
    filter.sql += " AND s.created_at < ?";
    filter.params.emplace_back(*to);
  }
  if (cash_register_id) {
    filter.sql += " AND s.cash_register_id = ?";
    filter.params.emplace_back(*cash_register_id);
  }
  if (operator_id) {
    filter.sql += " AND s.user_id = ?";
    filter.params.emplace_back(*operator_id);
  }
  return filter;
}

// An id of zero counts as no filter, the same as an absent one.
std::optional<std::int64_t> nonzero(std::optional<std::int64_t> id) {
  if (id && *id == 0) return std::nullopt;
  return id;
}

// One stock row of the store and what the period sold of its product.
struct StockRow {
  std::int64_t product_id = 0;
  std::string name;
  std::optional<std::int64_t> category_id;
  std::optional<std::string> category_name;
  Decimal stock;
  Decimal sold;   // 2-place
  Decimal total;  // 2-place
  // The last sale inside the dashboard period only; empty when the period sold none of the
  // product.
  std::optional<core::UtcTime> last_sale_at;
  // The price chosen by read_stock; empty when the product has no active price there.
  std::optional<Decimal> price;
};

// Nullable fields become JSON null; the same shape serves the rotation rankings, the inventory
// list and the stagnant list.
nlohmann::json rotation_json(const StockRow& row) {
  return {{"product_id", row.product_id},
          {"name", row.name},
          {"category_id", row.category_id ? nlohmann::json(*row.category_id) : nlohmann::json()},
          {"category_name", row.category_name ? nlohmann::json(*row.category_name) : nlohmann::json()},
          {"quantity", figure_number(row.sold)},
          {"total", figure_number(row.total)},
          {"stock", figure_number(row.stock)},
          {"last_sale_at", iso_or_null(row.last_sale_at)}};
}

struct ProductSales {
  Decimal quantity;
  Decimal total;
  // The latest created_at among the product's sales in the period.
  core::UtcTime last_sale_at;
};

// Sums of one sales-report label.
struct ReportRow {
  Decimal total{0, 2};
  std::int64_t tickets = 0;
  // Units are added with three places and rounded to two only when written out in build.
  Decimal units{0, 2};
};

struct PaymentRow {
  Decimal total{0, 2};
  std::int64_t tickets = 0;
};

// The local hour and date of a UTC bucket "YYYY-MM-DD HH[:MM]".
struct LocalBucket {
  core::Date date;
  int hour = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// A 13-character bucket "YYYY-MM-DD HH" gets ":00:00" and a 16-character one ":00", giving a full
// stored timestamp read as UTC; it is then formatted in local time, so date, hour and weekday are
// cut from fixed positions of "YYYY-MM-DD HH W". An unreadable bucket throws std::runtime_error.
LocalBucket local_bucket(const std::string& bucket) {
  const std::string text = bucket.size() == 13 ? bucket + ":00:00" : bucket + ":00";
  const auto time = core::parse_utc_storage(text);
  if (!time) throw std::runtime_error("unreadable sale time bucket");
  const std::string local = core::local_time_text(*time, "%Y-%m-%d %H %w");
  return {*core::parse_date(local.substr(0, 10)), std::stoi(local.substr(11, 2)), std::stoi(local.substr(14, 1))};
}

// Sale times are grouped by UTC hour ("YYYY-MM-DD HH", 13 characters of the
// stored form) and the groups turned into local time; a zone whose offset is
// not whole hours needs minutes (16 characters).
int bucket_length(core::UtcTime from, core::UtcTime to) {
  // Checks the local offset at both ends of the window: "+0530" ends in "30" and needs minute
  // buckets, while "+0200" or "-0500" keep hour buckets.
  for (const core::UtcTime t : {from, to}) {
    const std::string offset = core::local_time_text(t, "%z");
    if (offset.size() >= 5 && offset.substr(offset.size() - 2) != "00") return 16;
  }
  return 13;
}

class Dashboard {
 public:
  // Everything is derived from the local today: window_ holds local dates, from_ and to_ are the
  // UTC instants of the window's local midnights, month_from_ the UTC instant at which the current
  // month began.
  Dashboard(db::Session& session, std::int64_t store_id, const DashboardQuery& query)
      : s_(session), store_(store_id), query_(query) {
    today_ = core::local_today();
    window_ = period_window(query.period, today_);
    from_ = core::local_midnight_utc(window_.start);
    to_ = core::local_midnight_utc(window_.end);
    month_start_ = first_of_month(today_);
    month_from_ = core::local_midnight_utc(month_start_);
    register_ = nonzero(query.cash_register_id);
    operator_ = nonzero(query.operator_id);
    // ranking_limit caps the two rotation rankings, the stagnant list and the expiry alerts.
    limit_ = static_cast<std::size_t>(query.ranking_limit);
  }

  nlohmann::json build();

 private:
  // The statements passed here are aggregates that give one row even when nothing matches, which
  // the dereference relies on; column 0 is read as cents.
  Decimal money_sum(const std::string& sql, const db::Params& params) {
    return cents_value(*s_.query_one(sql, params), 0);
  }
  // A missing count reads as zero.
  std::int64_t count(const std::string& sql, const db::Params& params) { return s_.scalar_int(sql, params).value_or(0); }

  void read_period_sales();
  void read_period_sums();
  void add_period_row(const core::Date& date, const std::string& method, std::int64_t tickets, const Decimal& total,
                      const Decimal& cash);
  void pick_best_day_and_hour();
  void read_stock();
  nlohmann::json summary_json();
  nlohmann::json stagnant_json();
  nlohmann::json fefo_json();
  nlohmann::json cash_stats_json();
  nlohmann::json customers_json();
  nlohmann::json suppliers_json();
  nlohmann::json expenses_json();
  nlohmann::json filters_json();
  nlohmann::json goal_json();
  nlohmann::json insights_json();
  nlohmann::json health_json();
  nlohmann::json rankings();

  db::Session& s_;
  std::int64_t store_;
  DashboardQuery query_;
  core::Date today_;
  PeriodWindow window_;
  core::UtcTime from_, to_, month_from_;
  core::Date month_start_;
  std::optional<std::int64_t> register_, operator_;
  // The daily sums are current (sales_summary.hpp); the period's sales are
  // read from them when no register or operator filter applies.
  bool summary_ready_ = false, use_summary_ = false;
  std::size_t limit_ = 5;
  std::string currency_;

  // Period sales.
  Decimal income_{0, 2}, handled_cash_{0, 2}, products_sold_{0, 2};
  std::int64_t transactions_ = 0;
  // Keyed by sales_report_label, so the map's text order follows the labels' date order; build
  // walks it backwards to list the newest first.
  std::map<std::string, ReportRow> reports_;
  // Keyed by payment method, with "sin_definir" standing for sales that carry none.
  std::map<std::string, PaymentRow> payments_;
  // by_weekday_ is keyed 0 Sunday to 6 Saturday from local dates, by_hour_ by hour of day.
  std::map<int, Decimal> by_weekday_, by_hour_;
  // Keyed by product id; filled by whichever period reader runs, then read by read_stock and
  // fefo_json.
  std::unordered_map<std::int64_t, ProductSales> product_sales_;
  // Month figures.
  Decimal sales_month_{0, 2}, expenses_month_{0, 2}, losses_month_{0, 2}, receivables_{0, 2}, payables_{0, 2},
      current_cash_{0, 2}, previous_month_expenses_{0, 2};
  // Set by summary_json, from the daily sums or from raw sales.
  std::int64_t transactions_month_ = 0;
  // Stock.
  std::vector<StockRow> stock_;
  // Inventory rows whose quantity is 5 or less before rounding; zero and negative stock count too.
  std::size_t low_stock_rows_ = 0;
  std::vector<const StockRow*> stagnant_;
  // Set by stagnant_json and fefo_json and read by insights_json, so both must run first.
  Decimal stagnant_value_{0, 2}, expiring_value_{0, 2};
  // One entry per product that has an active price for this store or for no store; filled by
  // read_stock and read again by fefo_json.
  std::unordered_map<std::int64_t, std::optional<Decimal>> prices_;
  // The best weekday as a single digit and the best hour as two digits; both stay empty when the
  // period had no sales.
  std::optional<std::string> best_day_, best_hour_;
  // The month's expense change against the previous month, set by expenses_json and read by
  // insights_json.
  Decimal variation_{0, 1};
};

// Reads the period straight from the sales table, honouring the register and operator filters, in
// three grouped queries: totals per time bucket and payment method, units per bucket, and sums per
// product.
void Dashboard::read_period_sales() {
  const SalesWhere period = sales_from(store_, from_, to_, register_, operator_);
  const int length = bucket_length(from_, to_);
  // Cuts the stored UTC timestamp text to its hour (or minute, for a half-hour zone), so each
  // group can be turned into a local date and hour here rather than in SQL.
  const std::string bucket = "substr(CAST(s.created_at AS TEXT), 1, " + std::to_string(length) + ")";
  std::unordered_map<std::string, LocalBucket> local;
  // Caches each bucket's conversion, so a key met again in the units query is not parsed and
  // formatted twice.
  const auto local_of = [&](const std::string& key) -> const LocalBucket& {
    auto found = local.find(key);
    if (found == local.end()) found = local.emplace(key, local_bucket(key)).first;
    return found->second;
  };
  s_.query_each("SELECT " + bucket + " AS bucket, s.payment_method AS method, COUNT(*) AS tickets, " +
                    cents_sum_sql("s.total") + " AS total, " + cents_sum_sql("s.cash_received") +
                    " AS cash FROM sales s WHERE " + period.sql + " GROUP BY " + bucket + ", s.payment_method",
                period.params, [&](const db::Row& row) {
                  const LocalBucket& at = local_of(row.get_text("bucket"));
                  const Decimal total = cents_value(row, "total");
                  // A sale with no payment method reads as an empty method, which add_period_row
                  // files under "sin_definir".
                  add_period_row(at.date, row.optional_text("method").value_or(""), row.get_int("tickets"), total,
                                 cents_value(row, "cash"));
                  by_hour_[at.hour] += total;
                });
  // Units keep three places, the scale milli_value reads, and are rounded to two only once after
  // the loop, so rounding does not pile up per bucket.
  Decimal units{0, 3};
  s_.query_each("SELECT " + bucket + " AS bucket, " + milli_sum_sql("d.quantity") +
                    " AS units FROM sale_details d JOIN sales s ON s.id = d.sale_id WHERE " + period.sql +
                    " GROUP BY " + bucket,
                period.params, [&](const db::Row& row) {
                  const Decimal bucket_units = milli_value(row, "units");
                  units += bucket_units;
                  // Units go to the report row of the bucket's local date label, the same label
                  // the totals query used.
                  reports_[sales_report_label(query_.period, local_of(row.get_text("bucket")).date)].units +=
                      bucket_units;
                });
  products_sold_ = two_places(units);
  s_.query_each("SELECT d.product_id, " + milli_sum_sql("d.quantity") + " AS quantity, " + cents_sum_sql("d.total") +
                    " AS total, MAX(s.created_at) AS last_sale_at FROM sale_details d JOIN sales s ON s.id = d.sale_id "
                    "WHERE " +
                    period.sql + " GROUP BY d.product_id",
                period.params, [&](const db::Row& row) {
                  product_sales_[row.get_int("product_id")] = {milli_value(row, "quantity"), cents_value(row, "total"),
                                                               row.get_datetime("last_sale_at")};
                });
  // Must come after the totals query, which fills by_weekday_ and by_hour_.
  pick_best_day_and_hour();
}

// Shared by both period readers: one call carries the sums of one local date and payment method
// and adds them to the period totals, the date's report label, the method's row and the date's
// weekday.
void Dashboard::add_period_row(const core::Date& date, const std::string& method, std::int64_t tickets,
                               const Decimal& total, const Decimal& cash) {
  income_ += total;
  transactions_ += tickets;
  handled_cash_ += cash;
  ReportRow& report = reports_[sales_report_label(query_.period, date)];
  report.total += total;
  report.tickets += tickets;
  PaymentRow& payment = payments_[method.empty() ? "sin_definir" : method];
  payment.total += total;
  payment.tickets += tickets;
  // 0 Sunday .. 6 Saturday
  by_weekday_[static_cast<int>(std::chrono::weekday(sys_days(date)).c_encoding())] += total;
}

void Dashboard::pick_best_day_and_hour() {
  // Returns the key with the strictly greatest sum, so a tie keeps the smaller key: hours {9: 100,
  // 14: 100, 18: 50} give 9, written "09". An empty map gives nothing.
  const auto best = [](const std::map<int, Decimal>& sums) -> std::optional<int> {
    std::optional<int> key;
    for (const auto& [k, v] : sums)
      if (!key || v > sums.at(*key)) key = k;
    return key;
  };
  if (const auto day = best(by_weekday_)) best_day_ = std::to_string(*day);
  if (const auto hour = best(by_hour_)) best_hour_ = (*hour < 10 ? "0" : "") + std::to_string(*hour);
}

// The same figures as read_period_sales, from the daily sums.
void Dashboard::read_period_sums() {
  // The daily sums are keyed by local sale date, so the window's local dates are bound directly
  // instead of UTC instants.
  const db::Params window{store_, window_.start, window_.end};
  Decimal units{0, 3};
  s_.query_each(
      "SELECT sale_date, payment_method, tickets, total_cents, cash_cents, units_milli FROM sales_day_totals "
      "WHERE store_id = ? AND sale_date >= ? AND sale_date < ?",
      window, [&](const db::Row& row) {
        const core::Date date = row.get_date(0);
        add_period_row(date, row.get_text(1), row.get_int(2), cents_value(row, 3), cents_value(row, 4));
        const Decimal day_units = milli_value(row, 5);
        units += day_units;
        reports_[sales_report_label(query_.period, date)].units += day_units;
      });
  products_sold_ = two_places(units);
  // Hour sums come from sales_hour_totals per stored sale_hour and land in the same map the raw
  // reader fills.
  s_.query_each("SELECT sale_hour, COALESCE(SUM(total_cents), 0) FROM sales_hour_totals WHERE store_id = ? AND "
                "sale_date >= ? AND sale_date < ? GROUP BY sale_hour",
                window, [&](const db::Row& row) { by_hour_[static_cast<int>(row.get_int(0))] += cents_value(row, 1); });
  // Product sums exist per day and per month; span_ranges lets whole months be read from month
  // rows and only the edges from day rows.
  for (const SpanRange& range : span_ranges(window_.start, window_.end)) {
    s_.query_each(
        "SELECT product_id, COALESCE(SUM(quantity_milli), 0), COALESCE(SUM(total_cents), 0), MAX(last_sale_at) "
        "FROM product_sales_totals WHERE store_id = ? AND span = ? AND span_start >= ? AND span_start < ? "
        "GROUP BY product_id",
        {store_, range.span, range.from, range.to}, [&](const db::Row& row) {
          const Decimal quantity = milli_value(row, 1);
          const Decimal total = cents_value(row, 2);
          const core::UtcTime last = row.get_datetime(3);
          // The first range that mentions a product inserts it; later ranges add quantity and
          // total and keep the latest last sale.
          auto [it, added] = product_sales_.try_emplace(row.get_int(0), ProductSales{quantity, total, last});
          if (added) return;
          it->second.quantity += quantity;
          it->second.total += total;
          if (last > it->second.last_sale_at) it->second.last_sale_at = last;
        });
  }
  pick_best_day_and_hour();
}

// Must run after the period reader, since each stock row copies its product's period sales from
// product_sales_.
void Dashboard::read_stock() {
  // The current price: the first active price bound to this store, else the
  // first active price of no store.
  std::unordered_map<std::int64_t, bool> store_bound;
  // Example for one product, rows in id order: no-store 10, no-store 12, store 11, store 13. 10 is
  // taken, 12 is skipped because a price exists, 11 replaces it and marks the product store-bound,
  // 13 is skipped; the result is 11.
  s_.query_each(
      "SELECT product_id, store_id, price FROM product_prices WHERE is_active = TRUE AND (store_id IS NULL OR "
      "store_id = ?) ORDER BY id",
      {store_}, [&](const db::Row& row) {
        const std::int64_t product = row.get_int(0);
        const bool bound = !row.is_null(1);
        auto& price = prices_[product];
        if (store_bound[product]) return;
        if (bound || !price) {
          price = row.get_decimal(2, kMoneyScale);
          store_bound[product] = bound;
        }
      });
  s_.query_each(R"sql(
    SELECT i.product_id, p.name, p.category_id, c.name AS category_name, i.quantity
    FROM inventory i JOIN products p ON p.id = i.product_id LEFT JOIN categories c ON c.id = p.category_id
    WHERE i.store_id = ? ORDER BY i.id)sql",
                {store_}, [&](const db::Row& row) {
                  StockRow stock;
                  stock.product_id = row.get_int(0);
                  stock.name = row.get_text(1);
                  stock.category_id = row.optional_int(2);
                  stock.category_name = row.optional_text(3);
                  const Decimal quantity = row.get_decimal(4, kQuantityScale);
                  // Compared before the quantity is rounded to two places.
                  if (quantity <= Decimal::from_int(5)) ++low_stock_rows_;
                  stock.stock = two_places(quantity);
                  stock.sold = Decimal(0, 2);
                  stock.total = Decimal(0, 2);
                  // A product without sales in the period keeps zero sold, zero total and no last
                  // sale.
                  if (const auto sold = product_sales_.find(stock.product_id); sold != product_sales_.end()) {
                    stock.sold = two_places(sold->second.quantity);
                    stock.total = sold->second.total;
                    stock.last_sale_at = sold->second.last_sale_at;
                  }
                  if (const auto price = prices_.find(stock.product_id); price != prices_.end()) stock.price = price->second;
                  stock_.push_back(std::move(stock));
                });
}

// All lists start from stock_ in inventory id order, and the stable sorts keep that order among
// equal keys.
nlohmann::json Dashboard::rankings() {
  nlohmann::json out;
  std::vector<const StockRow*> order;
  for (const auto& row : stock_) order.push_back(&row);
  auto most = order;
  std::stable_sort(most.begin(), most.end(), [](auto* a, auto* b) { return a->sold > b->sold; });
  auto least = order;
  // Products that sold nothing in the period lead this list.
  std::stable_sort(least.begin(), least.end(), [](auto* a, auto* b) { return a->sold < b->sold; });
  auto by_name = order;
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](auto* a, auto* b) { return core::ascii_lower(a->name) < core::ascii_lower(b->name); });
  const auto listed = [](const std::vector<const StockRow*>& rows, std::size_t limit) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) list.push_back(rotation_json(*rows[i]));
    return list;
  };
  out["most_rotation"] = listed(most, limit_);
  out["least_rotation"] = listed(least, limit_);
  // The full inventory is not capped; names are compared in ASCII lower case.
  out["inventory_products"] = listed(by_name, by_name.size());
  nlohmann::json categories = nlohmann::json::array();
  // Lists every row of the categories table, ordered by name and then id.
  for (const auto& row : s_.query("SELECT id, name FROM categories ORDER BY name, id"))
    categories.push_back({{"id", row.get_int(0)}, {"name", row.get_text(1)}});
  out["product_filters"] = categories;
  return out;
}

// Only rows with positive stock are considered; last_sale_at covers just the period, so a product
// the period did not sell is listed with no day count.
nlohmann::json Dashboard::stagnant_json() {
  const core::Date limit_date = add_days(today_, -30);
  std::vector<std::pair<const StockRow*, std::optional<std::int64_t>>> rows;
  for (const auto& row : stock_) {
    if (row.stock <= Decimal()) continue;
    if (!row.last_sale_at) {
      rows.emplace_back(&row, std::nullopt);
      continue;
    }
    const core::Date last = core::local_date(*row.last_sale_at);
    // A last sale on or before the date 30 days back counts: with today the 31st, a last sale on
    // the 1st is 30 days old and listed, one on the 2nd is not.
    if (last <= limit_date) rows.emplace_back(&row, days_between(last, today_));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // Rows without a day count come first; among the rest, the longest without sale comes first.
    if (!a.second || !b.second) return !a.second && b.second;
    return *a.second > *b.second;
  });
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < rows.size() && i < limit_; ++i) {
    const StockRow& row = *rows[i].first;
    nlohmann::json item = rotation_json(row);
    item["days_without_sale"] = rows[i].second ? nlohmann::json(*rows[i].second) : nlohmann::json();
    list.push_back(item);
    // Only the rows that make the list, at most limit_, add stock times price rounded to two
    // places to stagnant_value_; a missing price counts as zero.
    stagnant_value_ += row.stock * two_places(row.price.value_or(Decimal(0, 2)));
  }
  return list;
}

nlohmann::json Dashboard::fefo_json() {
  std::unordered_map<std::int64_t, core::UtcTime> last_sale;
  for (const auto& [product, sales] : product_sales_) last_sale.emplace(product, sales.last_sale_at);
  const core::Date recent = add_days(today_, -15);
  nlohmann::json list = nlohmann::json::array();
  // Lots with positive quantity expiring from today through 30 days ahead, soonest first.
  s_.query_each(R"sql(
    SELECT e.product_id, p.name, e.quantity, e.expiration_date
    FROM inventory_expirations e JOIN products p ON p.id = e.product_id
    WHERE e.store_id = ? AND e.quantity > 0 AND e.expiration_date >= ? AND e.expiration_date <= ?
    ORDER BY e.expiration_date, e.id)sql",
                {store_, today_, add_days(today_, 30)}, [&](const db::Row& row) {
                  // Once the list holds limit_ alerts, the remaining rows are ignored.
                  if (list.size() >= limit_) return;
                  const std::int64_t product = row.get_int(0);
                  std::optional<core::UtcTime> last;
                  if (const auto found = last_sale.find(product); found != last_sale.end()) last = found->second;
                  // A product sold in the period after the date 15 days back is still moving and
                  // gets no alert; a product the period did not sell is kept.
                  if (last && core::local_date(*last) > recent) return;
                  const Decimal quantity = two_places(row.get_decimal(2, kQuantityScale));
                  const core::Date expires = row.get_date(3);
                  list.push_back({{"product_id", product},
                                  {"name", row.get_text(1)},
                                  {"quantity", figure_number(quantity)},
                                  {"expiration_date", core::format_date(expires)},
                                  {"days_to_expire", days_between(today_, expires)},
                                  {"last_sale_at", iso_or_null(last)}});
                  const auto price = prices_.find(product);
                  // Only listed lots whose product has a price add to the expiring value, which is
                  // rounded once after the query.
                  if (price != prices_.end() && price->second) expiring_value_ += quantity * *price->second;
                });
  expiring_value_ = two_places(expiring_value_);
  return list;
}

// Besides its own output, sets the month figures (sales, expenses, losses, receivables, payables,
// cash, previous month's expenses) that later sections read, so build must call it before them.
nlohmann::json Dashboard::summary_json() {
  Decimal sales_today{0, 2};
  // With the daily sums the month is read without register or operator filters, which use_summary_
  // guarantees are absent; otherwise raw sales with the filters, from the month's UTC start and
  // with no upper bound.
  if (use_summary_) {
    const auto month_row = *s_.query_one(
        "SELECT CAST(COALESCE(SUM(tickets), 0) AS BIGINT), COALESCE(SUM(total_cents), 0) FROM sales_day_totals "
        "WHERE store_id = ? AND sale_date >= ?",
        {store_, month_start_});
    transactions_month_ = month_row.get_int(0);
    sales_month_ = cents_value(month_row, 1);
  } else {
    const SalesWhere month = sales_from(store_, month_from_, std::nullopt, register_, operator_);
    const auto month_row =
        *s_.query_one("SELECT COUNT(*), " + cents_sum_sql("s.total") + " FROM sales s WHERE " + month.sql, month.params);
    transactions_month_ = month_row.get_int(0);
    sales_month_ = cents_value(month_row, 1);
  }
  // Today's sales ignore the register and operator filters in both branches; the daily sums serve
  // whenever they are ready.
  if (summary_ready_) {
    sales_today = money_sum("SELECT COALESCE(SUM(total_cents), 0) FROM sales_day_totals WHERE store_id = ? AND "
                            "sale_date >= ?",
                            {store_, today_});
  } else {
    const SalesWhere today =
        sales_from(store_, core::local_midnight_utc(today_), std::nullopt, std::nullopt, std::nullopt);
    sales_today = money_sum("SELECT " + cents_sum_sql("s.total") + " FROM sales s WHERE " + today.sql, today.params);
  }

  const std::string paid_expenses = "SELECT " + cents_sum_sql("amount") +
                                    " FROM expenses WHERE store_id = ? AND status = 'pagado' AND expense_date >= ?";
  // Only expenses with status 'pagado' count; one text serves three ranges by appending an upper
  // bound where needed: the window, the month so far, and the whole previous month.
  const Decimal expenses = money_sum(paid_expenses + " AND expense_date < ?", {store_, window_.start, window_.end});
  expenses_month_ = money_sum(paid_expenses, {store_, month_start_});
  previous_month_expenses_ =
      money_sum(paid_expenses + " AND expense_date < ?", {store_, first_of_month(add_days(month_start_, -1)), month_start_});
  const std::string losses_sql = "SELECT " + cents_sum_sql("amount") + " FROM business_losses WHERE store_id = ? AND loss_date >= ?";
  const Decimal losses = money_sum(losses_sql + " AND loss_date < ?", {store_, window_.start, window_.end});
  losses_month_ = money_sum(losses_sql, {store_, month_start_});

  Decimal inventory_value{0, 2};
  // Each stock row's quantity times its price rounded to two places, a missing price counting
  // zero; investment and inventory_value report this same figure.
  for (const auto& row : stock_) inventory_value += row.stock * two_places(row.price.value_or(Decimal(0, 2)));
  inventory_value = two_places(inventory_value);

  // Receivables and payables cover the whole store, not the period; payables take the unpaid rest
  // of every payable not marked 'pagada'.
  receivables_ = money_sum("SELECT " + cents_sum_sql("credit_balance") + " FROM customers WHERE store_id = ?", {store_});
  payables_ = money_sum("SELECT " + cents_sum_sql("original_amount - paid_amount") +
                            " FROM supplier_payables WHERE store_id = ? AND status <> 'pagada'",
                        {store_});
  // Cash of the newest open register: its opening amount plus cash received by its sales plus
  // 'ingreso' movements minus 'salida' movements; other movement types are ignored, and with no
  // open register the figure stays zero.
  if (const auto open = s_.query_one(
          "SELECT id, opening_amount FROM cash_registers WHERE store_id = ? AND status = 'open' ORDER BY id DESC LIMIT 1",
          {store_})) {
    const std::int64_t id = open->get_int(0);
    current_cash_ = two_places(open->get_decimal(1, kMoneyScale));
    current_cash_ += money_sum("SELECT " + cents_sum_sql("cash_received") + " FROM sales WHERE cash_register_id = ?", {id});
    for (const auto& row : s_.query("SELECT movement_type, " + cents_sum_sql("amount") +
                                        " FROM cash_movements WHERE cash_register_id = ? GROUP BY movement_type",
                                    {id})) {
      if (row.get_text(0) == "ingreso") current_cash_ += cents_value(row, 1);
      if (row.get_text(0) == "salida") current_cash_ -= cents_value(row, 1);
    }
  }
  // Customer collections and supplier payments count from the start of the current month, not from
  // the period.
  const Decimal collections = money_sum("SELECT " + cents_sum_sql("amount") +
                                            " FROM customer_payment_records WHERE store_id = ? AND created_at >= ?",
                                        {store_, month_from_});
  const Decimal supplier_payments =
      money_sum("SELECT " + cents_sum_sql("p.amount") +
                    " FROM supplier_payments p JOIN supplier_payables y ON y.id = p.payable_id WHERE y.store_id = ? AND "
                    "p.created_at >= ?",
                {store_, month_from_});
  // Products carry no cost price: the cost of goods is taken as the month's sales.
  const Decimal cost_of_goods = sales_month_;
  // With cost_of_goods equal to the month's sales, gross_profit comes out zero and net_profit as
  // minus the month's expenses and losses; profit uses the period, profit_month the month.
  return {{"income", figure_number(income_)},
          {"expenses", figure_number(expenses)},
          {"profit", figure_number(income_ - expenses)},
          {"investment", figure_number(inventory_value)},
          {"inventory_value", figure_number(inventory_value)},
          {"sales_today", figure_number(sales_today)},
          {"sales_month", figure_number(sales_month_)},
          {"expenses_month", figure_number(expenses_month_)},
          {"profit_month", figure_number(sales_month_ - expenses_month_ - losses_month_)},
          {"transactions", transactions_},
          {"transactions_month", transactions_month_},
          {"ticket_average", figure_number(unrounded_average(income_, transactions_))},
          {"products_sold", figure_number(products_sold_)},
          {"receivables", figure_number(receivables_)},
          {"payables", figure_number(payables_)},
          {"current_cash", figure_number(current_cash_)},
          {"credit_collections", figure_number(collections)},
          {"supplier_payments", figure_number(supplier_payments)},
          {"gross_profit", figure_number(sales_month_ - cost_of_goods)},
          {"net_profit", figure_number(sales_month_ - cost_of_goods - expenses_month_ - losses_month_)},
          {"losses_month", figure_number(losses_month_)},
          {"losses", figure_number(losses)}};
}

// Every count uses the window's UTC instants; handled_cash_ is the cash received by the period's
// sales, summed by the period reader.
nlohmann::json Dashboard::cash_stats_json() {
  const db::Params window{store_, from_, to_};
  const std::int64_t openings =
      count("SELECT COUNT(*) FROM cash_registers WHERE store_id = ? AND opened_at >= ? AND opened_at < ?", window);
  const auto closures = *s_.query_one("SELECT COUNT(*), " + cents_sum_sql("difference") +
                                          " FROM cash_closures WHERE store_id = ? AND created_at >= ? AND created_at < ?",
                                      window);
  Decimal manual_in{0, 2}, manual_out{0, 2};
  // Only 'ingreso' and 'salida' movements are summed; rows of any other type are skipped.
  for (const auto& row : s_.query("SELECT movement_type, " + cents_sum_sql("amount") +
                                      " FROM cash_movements WHERE store_id = ? AND created_at >= ? AND created_at < ? "
                                      "GROUP BY movement_type",
                                  window)) {
    if (row.get_text(0) == "ingreso") manual_in += cents_value(row, 1);
    if (row.get_text(0) == "salida") manual_out += cents_value(row, 1);
  }
  return {{"openings", openings},
          {"closures", closures.get_int(0)},
          {"differences", figure_number(cents_value(closures, 1))},
          {"manual_in", figure_number(manual_in)},
          {"manual_out", figure_number(manual_out)},
          {"handled_cash", figure_number(handled_cash_)}};
}

// attended counts distinct customers with a sale in the period and customer_sales their tickets;
// sales without a customer are excluded on the raw path.
nlohmann::json Dashboard::customers_json() {
  std::int64_t attended = 0, customer_sales = 0;
  Decimal customer_total{0, 2};
  if (use_summary_) {
    std::unordered_map<std::int64_t, bool> seen;
    for (const SpanRange& range : span_ranges(window_.start, window_.end)) {
      s_.query_each(
          "SELECT customer_id, CAST(COALESCE(SUM(tickets), 0) AS BIGINT), COALESCE(SUM(total_cents), 0) FROM "
          "customer_sales_totals WHERE store_id = ? AND span = ? AND span_start >= ? AND span_start < ? GROUP BY "
          "customer_id",
          {store_, range.span, range.from, range.to}, [&](const db::Row& row) {
            // A customer appears once per range it bought in, so the map counts each customer only
            // once while tickets and totals add across ranges.
            if (seen.emplace(row.get_int(0), true).second) ++attended;
            customer_sales += row.get_int(1);
            customer_total += cents_value(row, 2);
          });
    }
  } else {
    const SalesWhere period = sales_from(store_, from_, to_, register_, operator_);
    s_.query_each("SELECT s.customer_id, COUNT(*), " + cents_sum_sql("s.total") + " FROM sales s WHERE " + period.sql +
                      " AND s.customer_id IS NOT NULL GROUP BY s.customer_id",
                  period.params, [&](const db::Row& row) {
                    ++attended;
                    customer_sales += row.get_int(1);
                    customer_total += cents_value(row, 2);
                  });
  }
  // New customers are those created within the window's UTC instants.
  const std::int64_t created = count(
      "SELECT COUNT(*) FROM customers WHERE store_id = ? AND created_at >= ? AND created_at < ?", {store_, from_, to_});
  const core::Date inactive_since = add_days(today_, -30);
  // Inactive are the store's customers with no sale since the date 30 days back, counted without
  // the period filters.
  const std::int64_t inactive =
      summary_ready_ ? count(R"sql(
    SELECT COUNT(*) FROM customers c WHERE c.store_id = ? AND c.id NOT IN (
      SELECT t.customer_id FROM customer_sales_totals t WHERE t.store_id = ? AND t.span = 'day' AND t.span_start >= ?))sql",
                             {store_, store_, inactive_since})
                     : count(R"sql(
    SELECT COUNT(*) FROM customers c WHERE c.store_id = ? AND c.id NOT IN (
      SELECT s.customer_id FROM sales s WHERE s.store_id = ? AND s.created_at >= ? AND s.customer_id IS NOT NULL))sql",
                             {store_, store_, core::local_midnight_utc(inactive_since)});
  // The top ten by lifetime spending, ties broken by id; the summary variant sums all the
  // customer's month rows.
  const std::string ranking =
      summary_ready_
          ? "SELECT c.id, c.full_name, COALESCE(SUM(t.total_cents), 0) AS total FROM customer_sales_totals t JOIN "
            "customers c ON c.id = t.customer_id WHERE t.store_id = ? AND t.span = 'month' GROUP BY c.id, c.full_name "
            "ORDER BY total DESC, c.id LIMIT 10"
          : "SELECT c.id, c.full_name, " + cents_sum_sql("s.total") +
                " AS total FROM sales s JOIN customers c ON c.id = s.customer_id WHERE s.store_id = ? "
                "AND s.customer_id IS NOT NULL GROUP BY c.id, c.full_name ORDER BY total DESC, c.id LIMIT 10";
  nlohmann::json top = nlohmann::json::array();
  for (const auto& row : s_.query(ranking, {store_}))
    top.push_back({{"id", row.get_int(0)}, {"name", row.get_text(1)}, {"total", figure_number(cents_value(row, 2))}});
  // recurrent is the tickets beyond one per customer, floored at zero: three customers with five
  // tickets give 2.
  return {{"attended", attended},
          {"recurrent", std::max<std::int64_t>(0, customer_sales - attended)},
          {"new", created},
          {"average_ticket", figure_number(unrounded_average(customer_total, customer_sales))},
          {"inactive", inactive},
          {"top", top}};
}

nlohmann::json Dashboard::suppliers_json() {
  // Purchases are payables created within the window; pending reuses payables_, so summary_json
  // must run first.
  const Decimal purchased = money_sum("SELECT " + cents_sum_sql("original_amount") +
                                          " FROM supplier_payables WHERE store_id = ? AND created_at >= ? AND created_at < ?",
                                      {store_, from_, to_});
  nlohmann::json top = nlohmann::json::array();
  // The top ten suppliers by the original amount of all their payables, with the number of
  // payables reported as orders.
  for (const auto& row : s_.query("SELECT sp.id, sp.name, " + cents_sum_sql("y.original_amount") +
                                      " AS total, COUNT(*) FROM supplier_payables y JOIN suppliers sp ON sp.id = "
                                      "y.supplier_id WHERE y.store_id = ? GROUP BY sp.id, sp.name ORDER BY total DESC, "
                                      "sp.id LIMIT 10",
                                  {store_}))
    top.push_back({{"id", row.get_int(0)},
                   {"name", row.get_text(1)},
                   {"total", figure_number(cents_value(row, 2))},
                   {"orders", row.get_int(3)}});
  return {{"purchased", figure_number(purchased)}, {"pending", figure_number(payables_)}, {"top", top}};
}

nlohmann::json Dashboard::expenses_json() {
  // Zero when the previous month had no paid expenses, so no division by zero is attempted.
  variation_ = previous_month_expenses_.is_zero()
                   ? Decimal(0, 1)
                   : percent_to_one_place(expenses_month_ - previous_month_expenses_, previous_month_expenses_);
  std::vector<std::tuple<std::string, Decimal, std::int64_t>> categories;
  // Groups every expense row of the window whatever its status, unlike the paid-only sums of
  // summary_json.
  for (const auto& row : s_.query("SELECT category, " + cents_sum_sql("amount") +
                                      ", COUNT(*) FROM expenses WHERE store_id = ? AND expense_date >= ? AND "
                                      "expense_date < ? GROUP BY category",
                                  {store_, window_.start, window_.end}))
    categories.emplace_back(row.get_text(0), cents_value(row, 1), row.get_int(2));
  // Largest total first, ties by category name.
  std::stable_sort(categories.begin(), categories.end(), [](const auto& a, const auto& b) {
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
    return std::get<0>(a) < std::get<0>(b);
  });
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [category, total, rows] : categories)
    list.push_back({{"category", category}, {"total", figure_number(total)}, {"count", rows}});
  return {{"month", figure_number(expenses_month_)},
          {"previous_month", figure_number(previous_month_expenses_)},
          {"variation", figure_number(variation_)},
          {"sales_ratio", figure_number(percent_to_one_place(expenses_month_, sales_month_))},
          {"categories", list}};
}

nlohmann::json Dashboard::filters_json() {
  nlohmann::json registers = nlohmann::json::array();
  // The 20 newest registers of the store; an unnamed or empty-named one is shown as "Caja"
  // followed by its id.
  for (const auto& row : s_.query("SELECT id, name FROM cash_registers WHERE store_id = ? ORDER BY id DESC LIMIT 20", {store_})) {
    const std::string name = row.optional_text(1).value_or("");
    registers.push_back({{"id", row.get_int(0)}, {"name", name.empty() ? "Caja " + std::to_string(row.get_int(0)) : name}});
  }
  nlohmann::json operators = nlohmann::json::array();
  for (const auto& row : s_.query(
           "SELECT id, full_name, username FROM users WHERE store_id = ? AND is_active = TRUE ORDER BY full_name, id",
           {store_})) {
    const std::string name = row.optional_text(1).value_or("");
    // An active user without a full name is shown by username.
    operators.push_back({{"id", row.get_int(0)}, {"name", name.empty() ? row.get_text(2) : name}});
  }
  return {{"cash_registers", registers}, {"operators", operators}};
}

nlohmann::json Dashboard::goal_json() {
  // Goals are keyed by the year-month prefix of today's formatted date; with no goal row the
  // section is JSON null.
  const std::string month = core::format_date(today_).substr(0, 7);
  const auto row = s_.query_one(
      "SELECT id, store_id, period_month, target_amount, created_at, updated_at FROM business_goals WHERE store_id = ? "
      "AND period_month = ?",
      {store_, month});
  if (!row) return nullptr;
  const Decimal target = row->get_decimal(3, kMoneyScale);
  // Progress is zero for a zero target and is capped when it exceeds 100.
  Decimal progress = target.is_zero() ? Decimal(0, 1) : percent_to_one_place(sales_month_, target);
  if (progress > Decimal::from_int(100)) progress = Decimal(1000, 1);
  return {{"id", row->get_int(0)},
          {"store_id", row->get_int(1)},
          {"period_month", row->get_text(2)},
          {"target_amount", figure_number(target)},
          {"created_at", core::format_iso(row->get_datetime(4))},
          {"updated_at", core::format_iso(row->get_datetime(5))},
          {"current", figure_number(sales_month_)},
          {"progress", figure_number(progress)}};
}

nlohmann::json Dashboard::insights_json() {
  nlohmann::json list = nlohmann::json::array();
  // Entries keep the order of the checks below, each adding at most one entry.
  const auto add = [&](const char* level, const char* title, std::string message) {
    list.push_back({{"level", level}, {"title", title}, {"message", std::move(message)}});
  };
  if (low_stock_rows_ > 0)
    add("critical", "Stock critico", std::to_string(low_stock_rows_) + " productos podrian agotarse en los proximos dias.");
  if (stagnant_value_ > Decimal())
    add("warning", "Baja rotacion",
        "Tienes aproximadamente " + core::format_money(stagnant_value_, currency_) +
            " en mercancia sin movimiento durante mas de 30 dias.");
  if (expiring_value_ > Decimal())
    add("warning", "Vencimientos",
        "Hay " + core::format_money(expiring_value_, currency_) + " en mercancia que vence durante los proximos 30 dias.");
  if (best_hour_)
    add("info", "Hora de mayor venta",
        "Alrededor de las " + *best_hour_ + ":00 ocurre el mayor movimiento de ventas del periodo.");
  // Needs both month sales and previous month expenses above zero; the variation shown is the one
  // expenses_json stored.
  if (sales_month_ > Decimal() && previous_month_expenses_ > Decimal())
    add("info", "Gastos del mes",
        "Los gastos estan en " + core::format_money(expenses_month_, currency_) + "; variacion de " +
            variation_.to_string() + "% frente al mes anterior.");
  return list;
}

nlohmann::json Dashboard::health_json() {
  Decimal credit_sales{0, 2};
  // Credit sales of the month so far, by payment method 'credit', ignoring register and operator
  // filters.
  if (summary_ready_) {
    credit_sales = money_sum("SELECT COALESCE(SUM(total_cents), 0) FROM sales_day_totals WHERE store_id = ? AND "
                             "sale_date >= ? AND payment_method = 'credit'",
                             {store_, month_start_});
  } else {
    const SalesWhere month = sales_from(store_, month_from_, std::nullopt, std::nullopt, std::nullopt);
    credit_sales = money_sum("SELECT " + cents_sum_sql("s.total") + " FROM sales s WHERE " + month.sql +
                                 " AND s.payment_method = 'credit'",
                             month.params);
  }
  const Decimal ratio = percent_to_one_place(credit_sales, sales_month_);
  // One point each for negative cash, for payables and for receivables above their share of the
  // month's sales, and for a credit ratio of 35 or more; points run from 0 to 4.
  int points = 0;
  if (current_cash_ < Decimal()) ++points;
  if (payables_ > Decimal() && payables_ > sales_month_ * Decimal(5, 1)) ++points;
  if (receivables_ > Decimal() && receivables_ > sales_month_ * Decimal(35, 2)) ++points;
  if (ratio >= Decimal::from_int(35)) ++points;
  // 0 points give "Excelente" and "BAJO", 1 or 2 give "Atencion" and "MEDIO", 3 or 4 give "Riesgo"
  // and "ALTO".
  const char* level = points == 0 ? "Excelente" : points <= 2 ? "Atencion" : "Riesgo";
  const char* word = points == 0 ? "BAJO" : points <= 2 ? "MEDIO" : "ALTO";
  // A month without sales is reported as "0" percent.
  const std::string ratio_text = sales_month_.is_zero() ? "0" : ratio.to_string();
  return {{"level", level},
          {"points", points},
          {"credit_ratio", figure_number(ratio)},
          {"message", std::string("Su negocio tiene riesgo ") + word + " porque el " + ratio_text +
                          "% de sus ventas estan fiadas."}};
}

nlohmann::json Dashboard::build() {
  currency_ = figures_currency(s_);
  summary_ready_ = sales_summary_ready(s_, store_);
  // The daily sums carry no register or operator, so either filter forces the raw sales reader.
  use_summary_ = summary_ready_ && !register_ && !operator_;
  if (use_summary_) {
    read_period_sums();
  } else {
    read_period_sales();
  }
  // The order below matters: stock needs the period's product sales, summary_json sets the month
  // figures, stagnant_json and fefo_json set the values insights_json reads, and expenses_json
  // sets the variation.
  read_stock();
  nlohmann::json out = rankings();
  out["summary"] = summary_json();
  out["stagnant_products"] = stagnant_json();
  out["fefo_alerts"] = fefo_json();
  nlohmann::json reports = nlohmann::json::array();
  // Labels sort as dates, so walking backwards lists the newest label first.
  for (auto it = reports_.rbegin(); it != reports_.rend(); ++it)
    reports.push_back({{"label", it->first},
                       {"total", figure_number(it->second.total)},
                       {"tickets", it->second.tickets},
                       {"units", figure_number(two_places(it->second.units))},
                       {"ticket_average", figure_number(unrounded_average(it->second.total, it->second.tickets))}});
  out["sales_reports"] = reports;
  nlohmann::json payments = nlohmann::json::array();
  for (const auto& [method, row] : payments_)
    payments.push_back({{"method", method}, {"total", figure_number(row.total)}, {"tickets", row.tickets}});
  out["payments"] = payments;
  out["cash_stats"] = cash_stats_json();
  out["customers"] = customers_json();
  // The top lists appear both inside their section and at the top level.
  out["customer_ranking"] = out["customers"]["top"];
  out["suppliers"] = suppliers_json();
  out["supplier_ranking"] = out["suppliers"]["top"];
  out["expenses_analysis"] = expenses_json();
  out["insights"] = insights_json();
  out["filters"] = filters_json();
  out["goal"] = goal_json();
  // The alerts come from a separate BusinessFigures on the same session and store.
  out["alerts"] = BusinessFigures(s_, store_).alerts();
  out["health"] = health_json();
  out["best_day"] = best_day_ ? nlohmann::json(*best_day_) : nlohmann::json();
  out["best_hour"] = best_hour_ ? nlohmann::json(*best_hour_) : nlohmann::json();
  return out;
}

}  // namespace

// Each call builds a fresh Dashboard, so no figures carry over between calls.
nlohmann::json BusinessFigures::dashboard(const DashboardQuery& query) {
  return Dashboard(session_, store_id_, query).build();
}

}  // namespace tikro::services
