/*
 * Keeps per-store running sums of sales in four tables and decides when they must be recounted. A
 * sale becomes a SalePlace (its local day, hour, method and customer). add_sale and add_line fold
 * it into a SummaryDelta, whose ordered maps are then written as additive upserts. A rebuild
 * deletes the store's rows, replays every sale and line into one delta, writes it, and then
 * records the current zone key in sales_summary_state. Readers trust the sums only while that key
 * matches sales_summary_zone_key and the day tickets equal the store's sale count.
 */
#include "backend/services/sales_summary.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/money.hpp"
#include "backend/database/batch.hpp"

namespace tikro::services {

using core::Decimal;

namespace {

// Values of the span column in the product and customer tables; every counted line and customer
// sale is added under both.
constexpr const char* kDaySpan = "day";
constexpr const char* kMonthSpan = "month";

// Rounds half away from zero to `scale` places, then multiplies into a whole count: by 100 for
// scale 2, by 1000 for any other. Example: 12.345 at scale 2 rounds to 12.35, times 100 gives
// 1235. The product is already whole, so the truncation loses nothing.
std::int64_t scaled(const Decimal& value, int scale) {
  const Decimal rounded = core::round_half_away_from_zero(value, scale);
  return (rounded * Decimal(scale == 2 ? 100 : 1000, 0)).to_int64_truncated();
}
std::int64_t cents(const Decimal& value) { return scaled(value, 2); }
std::int64_t thousandths(const Decimal& value) { return scaled(value, 3); }

// First day of the date's month, the span_start of the month span: 2024-03-17 gives 2024-03-01.
core::Date month_of(core::Date date) { return date.year() / date.month() / std::chrono::day(1); }

// Where one sale falls in the local calendar.
struct SalePlace {
  // The UTC instant, kept so that last_sale_at can compare sales.
  core::UtcTime at;
  core::Date day;
  // Local hour, 0 to 23, as read from the %H field.
  int hour = 0;
  std::string method;
  std::optional<std::int64_t> customer_id;
};

// Formats the instant in the machine's zone as "YYYY-MM-DD HH" and cuts it apart: characters 0 to
// 9 are the date and 11 to 12 the hour. Example: "2024-03-17 09" gives day 2024-03-17 and hour 9.
// It throws before stoi when the date does not parse or the text is shorter than 13 characters, so
// the hour substring always exists.
SalePlace place_of(core::UtcTime at, std::string method, std::optional<std::int64_t> customer_id) {
  const std::string local = core::local_time_text(at, "%Y-%m-%d %H");
  const auto day = core::parse_date(local.substr(0, 10));
  if (!day || local.size() < 13) throw std::runtime_error("unreadable local sale time");
  return {at, *day, std::stoi(local.substr(11, 2)), std::move(method), customer_id};
}

// Money in whole cents, units in thousandths; tickets counts sales.
struct DayTotals {
  std::int64_t tickets = 0, total = 0, cash = 0, units = 0;
};
struct HourTotals {
  std::int64_t tickets = 0, total = 0;
};
struct ProductTotals {
  std::int64_t quantity = 0, total = 0;
  // Latest sale instant among the lines summed into this row.
  core::UtcTime last_sale_at;
};
struct CustomerTotals {
  std::int64_t tickets = 0, total = 0;
};

// Sums to add to (or, after a delete, to write as) a store's rows. Ordered
// maps: rows are written in key order, so concurrent writers on PostgreSQL
// lock them in one order.
class SummaryDelta {
 public:
  // Counts the sale once in its day/method row and once in its day/hour row. Customer sums are
  // kept only when the sale has a customer, under both the day and the month span. Calling it
  // twice for one sale counts it twice.
  void add_sale(const SalePlace& place, const Decimal& total, const Decimal& cash) {
    DayTotals& day = days_[{place.day, place.method}];
    ++day.tickets;
    day.total += cents(total);
    day.cash += cents(cash);
    HourTotals& hour = hours_[{place.day, place.hour}];
    ++hour.tickets;
    hour.total += cents(total);
    if (!place.customer_id) return;
    for (const auto& [span, start] : spans(place.day)) {
      CustomerTotals& customer = customers_[{span, start, *place.customer_id}];
      ++customer.tickets;
      customer.total += cents(total);
    }
  }

  // Adds the line's quantity to the units of the sale's day/method row and to the product's day
  // and month rows. try_emplace reports a new row, so a fresh row takes this sale's time instead
  // of comparing against a default-constructed last_sale_at.
  void add_line(const SalePlace& place, std::int64_t product_id, const Decimal& quantity, const Decimal& total) {
    days_[{place.day, place.method}].units += thousandths(quantity);
    for (const auto& [span, start] : spans(place.day)) {
      auto [it, added] = products_.try_emplace({span, start, product_id});
      ProductTotals& product = it->second;
      product.quantity += thousandths(quantity);
      product.total += cents(total);
      if (added || place.at > product.last_sale_at) product.last_sale_at = place.at;
    }
  }

  // On a conflicting key the stored numbers are increased and last_sale_at keeps the later
  // instant. After a rebuild's DELETE no conflict arises, so the rows land exactly as summed.
  void write(db::Session& session, std::int64_t store_id) const {
    std::vector<db::Params> rows;
    for (const auto& [key, t] : days_)
      rows.push_back({store_id, key.first, key.second, t.tickets, t.total, t.cash, t.units});
    upsert(session,
           "INSERT INTO sales_day_totals (store_id, sale_date, payment_method, tickets, total_cents, cash_cents, "
           "units_milli) VALUES ",
           R"sql( ON CONFLICT (store_id, sale_date, payment_method) DO UPDATE SET
             tickets = sales_day_totals.tickets + excluded.tickets,
             total_cents = sales_day_totals.total_cents + excluded.total_cents,
             cash_cents = sales_day_totals.cash_cents + excluded.cash_cents,
             units_milli = sales_day_totals.units_milli + excluded.units_milli)sql",
           rows);
    // rows is reused for every table; clearing it keeps one table's parameters out of the next
    // statement.
    rows.clear();
    for (const auto& [key, t] : hours_) rows.push_back({store_id, key.first, key.second, t.tickets, t.total});
    upsert(session, "INSERT INTO sales_hour_totals (store_id, sale_date, sale_hour, tickets, total_cents) VALUES ",
           R"sql( ON CONFLICT (store_id, sale_date, sale_hour) DO UPDATE SET
             tickets = sales_hour_totals.tickets + excluded.tickets,
             total_cents = sales_hour_totals.total_cents + excluded.total_cents)sql",
           rows);
    rows.clear();
    for (const auto& [key, t] : products_)
      rows.push_back({store_id, std::get<0>(key), std::get<1>(key), std::get<2>(key), t.quantity, t.total,
                      t.last_sale_at});
    upsert(session,
           "INSERT INTO product_sales_totals (store_id, span, span_start, product_id, quantity_milli, total_cents, "
           "last_sale_at) VALUES ",
           R"sql( ON CONFLICT (store_id, span, span_start, product_id) DO UPDATE SET
             quantity_milli = product_sales_totals.quantity_milli + excluded.quantity_milli,
             total_cents = product_sales_totals.total_cents + excluded.total_cents,
             last_sale_at = CASE WHEN excluded.last_sale_at > product_sales_totals.last_sale_at
                                 THEN excluded.last_sale_at ELSE product_sales_totals.last_sale_at END)sql",
           rows);
    rows.clear();
    for (const auto& [key, t] : customers_)
      rows.push_back({store_id, std::get<0>(key), std::get<1>(key), std::get<2>(key), t.tickets, t.total});
    upsert(session,
           "INSERT INTO customer_sales_totals (store_id, span, span_start, customer_id, tickets, total_cents) VALUES ",
           R"sql( ON CONFLICT (store_id, span, span_start, customer_id) DO UPDATE SET
             tickets = customer_sales_totals.tickets + excluded.tickets,
             total_cents = customer_sales_totals.total_cents + excluded.total_cents)sql",
           rows);
  }

 private:
  using SpanKey = std::pair<std::string, core::Date>;

  // Each date yields a day span starting on itself and a month span starting on the 1st of its
  // month.
  static std::vector<SpanKey> spans(core::Date day) { return {{kDaySpan, day}, {kMonthSpan, month_of(day)}}; }

  static void upsert(db::Session& session, std::string_view head, std::string_view tail,
                     const std::vector<db::Params>& rows) {
    // Skips the statement for a table with no rows, as with customers_ for a sale without a
    // customer.
    if (!rows.empty()) db::insert_rows(session, head, tail, rows);
  }

  std::map<std::pair<core::Date, std::string>, DayTotals> days_;
  std::map<std::pair<core::Date, int>, HourTotals> hours_;
  // Keyed by span, span start and product id; customers_ has the customer id in the last place.
  std::map<std::tuple<std::string, core::Date, std::int64_t>, ProductTotals> products_;
  std::map<std::tuple<std::string, core::Date, std::int64_t>, CustomerTotals> customers_;
};

// nullopt when the store has no sales_summary_state row.
std::optional<std::string> stored_zone_key(db::Session& session, std::int64_t store_id) {
  return session.scalar_text("SELECT zone_key FROM sales_summary_state WHERE store_id = ?", {store_id});
}

// Each sale adds exactly one ticket to one day row, so equal numbers mean every sale is counted
// once. A store with no sales and no rows gives 0 == 0.
bool counts_every_sale(db::Session& session, std::int64_t store_id) {
  const std::int64_t sales = session.scalar_int("SELECT COUNT(*) FROM sales WHERE store_id = ?", {store_id}).value_or(0);
  const std::int64_t counted =
      session
          .scalar_int("SELECT CAST(COALESCE(SUM(tickets), 0) AS BIGINT) FROM sales_day_totals WHERE store_id = ?",
                      {store_id})
          .value_or(0);
  return sales == counted;
}

}  // namespace

// The zone check runs first; the two counting queries run only when the key matches.
bool sales_summary_fresh(db::Session& session, std::int64_t store_id) {
  return sales_summary_ready(session, store_id) && counts_every_sale(session, store_id);
}

// Lines share the sale's SalePlace, so they fall on the same local day as the sale itself.
void add_sale_to_summary(db::Session& session, const SummarySale& sale) {
  SummaryDelta delta;
  const SalePlace place = place_of(sale.at, sale.payment_method, sale.customer_id);
  delta.add_sale(place, sale.total, sale.cash_received);
  for (const SummaryLine& line : sale.lines) delta.add_line(place, line.product_id, line.quantity, line.total);
  delta.write(session, sale.store_id);
  // A store's first sale starts its sums complete (a store created after
  // the start-up rebuild would otherwise wait for the next start).
  if (!stored_zone_key(session, sale.store_id) &&
      session.scalar_int("SELECT COUNT(*) FROM sales WHERE store_id = ?", {sale.store_id}).value_or(0) == 1) {
    // A count of 1 means this sale is the store's only one, so the sums just written cover every
    // sale. Without the state row, readers would treat them as not ready.
    session.execute(
        "INSERT INTO sales_summary_state (store_id, zone_key, rebuilt_at) VALUES (?, ?, ?) ON CONFLICT (store_id) DO "
        "NOTHING",
        {sale.store_id, sales_summary_zone_key(), core::utc_now()});
  }
}

// Samples the local offset at UTC midnight of 984 dates (41 years, 12 months, 2 days). The
// concatenated text is hashed with SHA-256, and the first 40 hex characters (20 bytes) are kept.
std::string sales_summary_zone_key() {
  // The offsets from UTC on the 1st and the 15th of every month of 2000 to
  // 2040: zones that differ in any offset or daylight-saving season differ
  // there. Computed once per TZ value.
  static std::mutex mutex;
  static std::map<std::string, std::string> keys;
  const char* tz = std::getenv("TZ");
  // An unset TZ is cached under "system", apart from every "TZ=" name.
  const std::string name = tz ? std::string("TZ=") + tz : std::string("system");
  // The lock is held through the computation, so concurrent first callers compute a key once.
  std::lock_guard lock(mutex);
  if (const auto found = keys.find(name); found != keys.end()) return found->second;
  std::string offsets;
  for (int y = 2000; y <= 2040; ++y)
    for (unsigned m = 1; m <= 12; ++m)
      for (unsigned d : {1u, 15u}) {
        const core::Date date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
        offsets += core::local_time_text(core::UtcTime(std::chrono::sys_days(date)), "%z");
      }
  const std::string key = "offsets-" + core::hex_encode(core::sha256(offsets)).substr(0, 40);
  keys.emplace(name, key);
  return key;
}

// False when there is no state row or it holds another zone's key.
bool sales_summary_ready(db::Session& session, std::int64_t store_id) {
  const auto key = stored_zone_key(session, store_id);
  return key && *key == sales_summary_zone_key();
}

// Checking again after the lock lets a process that waited see sums that another process rebuilt
// and committed, and return false without deleting them.
bool refresh_sales_summary(db::Session& session, std::int64_t store_id) {
  session.lock_store(store_id);
  if (sales_summary_fresh(session, store_id)) return false;  // another process rebuilt it meanwhile
  rebuild_sales_summary(session, store_id);
  return true;
}

void rebuild_sales_summary(db::Session& session, std::int64_t store_id) {
  // Takes the lock itself, so direct callers are also kept apart from add_sale_to_summary.
  session.lock_store(store_id);
  // The state row goes too, so until the final insert the store reads as not ready.
  for (const char* table : {"sales_day_totals", "sales_hour_totals", "product_sales_totals", "customer_sales_totals",
                            "sales_summary_state"})
    session.execute(std::string("DELETE FROM ") + table + " WHERE store_id = ?", {store_id});
  SummaryDelta delta;
  // SalePlace per sale id, so each line reuses its sale's local day instead of formatting the time
  // again.
  std::unordered_map<std::int64_t, SalePlace> places;
  session.query_each(
      "SELECT id, created_at, payment_method, customer_id, total, cash_received FROM sales WHERE store_id = ?",
      {store_id}, [&](const db::Row& row) {
        const SalePlace& place =
            places
                .emplace(row.get_int(0), place_of(row.get_datetime(1), row.optional_text(2).value_or(""),
                                                  row.optional_int(3)))
                .first->second;
        delta.add_sale(place, row.get_decimal(4, core::kMoneyScale), row.get_decimal(5, core::kMoneyScale));
      });
  session.query_each(
      "SELECT d.sale_id, d.product_id, d.quantity, d.total FROM sale_details d JOIN sales s ON s.id = d.sale_id "
      "WHERE s.store_id = ?",
      {store_id}, [&](const db::Row& row) {
        // places.at throws for a sale id missing from the first query; the join restricts lines to
        // this store's sales, which that query read.
        delta.add_line(places.at(row.get_int(0)), row.get_int(1), row.get_decimal(2, core::kQuantityScale),
                       row.get_decimal(3, core::kMoneyScale));
      });
  delta.write(session, store_id);
  // Written last with the current key, marking the sums just written as ready.
  session.execute("INSERT INTO sales_summary_state (store_id, zone_key, rebuilt_at) VALUES (?, ?, ?)",
                  {store_id, sales_summary_zone_key(), core::utc_now()});
}

}  // namespace tikro::services
