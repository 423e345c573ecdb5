/*
 * Renders the store's four summary tables (day, hour, product and customer sums) as ordered text
 * lines, so two states of those tables compare as plain strings. kept_and_rebuilt_summary reads
 * that text, runs services::rebuild_sales_summary on the same session, reads it again and then
 * rolls the session back.
 */
#include "tests/support/sales_summary_rows.hpp"

#include "backend/core/clock.hpp"
#include "backend/services/sales_summary.hpp"

namespace tikro::testing {

std::string sales_summary_text(db::Session& session, std::int64_t store_id) {
  std::string text;
  // Each row becomes one line ending in "\n"; the leading word of each line ("day", "hour",
  // "product", "customer") keeps the concatenated sections apart.
  const auto line = [&](const std::string& row) { text += row + "\n"; };
  // Each query orders by the full key it selects, so equal table contents always give equal text
  // whatever order the rows were written in; amounts print as the stored integers, e.g.
  // total_cents 1250 prints as total=1250.
  for (const auto& r : session.query(
           "SELECT sale_date, payment_method, tickets, total_cents, cash_cents, units_milli FROM sales_day_totals "
           "WHERE store_id = ? ORDER BY sale_date, payment_method",
           {store_id}))
    line("day " + core::format_date(r.get_date(0)) + " " + r.get_text(1) + " tickets=" + std::to_string(r.get_int(2)) +
         " total=" + std::to_string(r.get_int(3)) + " cash=" + std::to_string(r.get_int(4)) +
         " units=" + std::to_string(r.get_int(5)));
  for (const auto& r : session.query("SELECT sale_date, sale_hour, tickets, total_cents FROM sales_hour_totals WHERE "
                                     "store_id = ? ORDER BY sale_date, sale_hour",
                                     {store_id}))
    line("hour " + core::format_date(r.get_date(0)) + " " + std::to_string(r.get_int(1)) +
         " tickets=" + std::to_string(r.get_int(2)) + " total=" + std::to_string(r.get_int(3)));
  for (const auto& r : session.query(
           "SELECT span, span_start, product_id, quantity_milli, total_cents, last_sale_at FROM product_sales_totals "
           "WHERE store_id = ? ORDER BY span, span_start, product_id",
           {store_id}))
    line("product " + r.get_text(0) + " " + core::format_date(r.get_date(1)) + " " + std::to_string(r.get_int(2)) +
         " quantity=" + std::to_string(r.get_int(3)) + " total=" + std::to_string(r.get_int(4)) +
         " last=" + core::format_utc_storage(r.get_datetime(5)));
  for (const auto& r : session.query(
           "SELECT span, span_start, customer_id, tickets, total_cents FROM customer_sales_totals WHERE store_id = ? "
           "ORDER BY span, span_start, customer_id",
           {store_id}))
    line("customer " + r.get_text(0) + " " + core::format_date(r.get_date(1)) + " " + std::to_string(r.get_int(2)) +
         " tickets=" + std::to_string(r.get_int(3)) + " total=" + std::to_string(r.get_int(4)));
  return text;
}

KeptAndRebuilt kept_and_rebuilt_summary(db::Session& session, std::int64_t store_id) {
  KeptAndRebuilt out;
  // The kept text has to be read before the rebuild, because the rebuild writes the same tables in
  // this same session.
  out.kept = sales_summary_text(session, store_id);
  services::rebuild_sales_summary(session, store_id);
  out.rebuilt = sales_summary_text(session, store_id);
  // This undoes the rebuild and also every other uncommitted change in the session, including sale
  // rows a test inserted without committing.
  session.rollback();
  return out;
}

}  // namespace tikro::testing
