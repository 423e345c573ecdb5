/*
 * Builds the two downloadable reports from the store's sales and paid expenses. The CSV streams
 * rows through query_each, sales first and then expenses, appending each row to one string as it
 * arrives. Sale timestamps are turned into local dates, and the conversion is reused while
 * consecutive rows share a UTC bucket. The PDF sums sales and paid expenses exactly, in cents,
 * from the local start of the period. It prints income, outgoing and profit in the store currency.
 */
#include "backend/services/business_report.hpp"

#include <stdexcept>

#include "backend/core/money.hpp"
#include "backend/core/pdf_document.hpp"
#include "backend/services/business_figures_values.hpp"

namespace tikro::services {

namespace {

std::string csv_field(std::string_view value) {
  // Text without a comma, quote, CR or LF is written as is. Otherwise quotes are doubled and the
  // field is wrapped, so a"b,c becomes "a""b,c".
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void csv_row(std::string& out, std::string_view date, std::string_view type, std::string_view concept_text,
             const core::Decimal& amount) {
  out += csv_field(date);
  out += ',';
  out += csv_field(type);
  out += ',';
  out += csv_field(concept_text);
  out += ',';
  // Rounded half away from zero and always written with two decimals, so 5 becomes 5.00.
  out += two_places(amount).to_fixed(2);
  out += "\r\n";
}

}  // namespace

std::string accounting_csv(db::Session& session, std::int64_t store_id) {
  std::string out = "fecha,tipo,concepto,valor\r\n";
  // Local dates change only at local midnights: one conversion per distinct
  // UTC hour (or minute, for zones offset by part of an hour) is enough.
  std::string last_bucket;
  std::string last_date;
  session.query_each("SELECT id, created_at, total FROM sales WHERE store_id = ? ORDER BY created_at DESC, id DESC",
                     {store_id}, [&](const db::Row& row) {
                       const core::UtcTime at = row.get_datetime(1);
                       const std::string bucket = core::format_utc_storage(at).substr(0, 16);
                       if (bucket != last_bucket) {
                         last_bucket = bucket;
                         last_date = core::format_date(core::local_date(at));
                       }
                       csv_row(out, last_date, "ingreso", "Venta #" + std::to_string(row.get_int(0)),
                               row.get_decimal(2, core::kMoneyScale));
                     });
  session.query_each(
      "SELECT expense_date, concept, amount FROM expenses WHERE store_id = ? AND status = 'pagado' "
      "ORDER BY expense_date DESC, id DESC",
      {store_id}, [&](const db::Row& row) {
        // Expense dates are already local calendar dates, so they are printed without any zone
        // conversion.
        csv_row(out, core::format_date(row.get_date(0)), "gasto", row.get_text(1), row.get_decimal(2, core::kMoneyScale));
      });
  return out;
}

std::string financial_report_pdf(db::Session& session, std::int64_t store_id, std::string_view period) {
  using std::chrono::days;
  using std::chrono::sys_days;
  const core::Date today = core::local_today();
  core::Date start = today;
  if (period == "weekly") {
    // iso_encoding runs from Monday = 1 to Sunday = 7, so stepping back encoding − 1 days lands on
    // Monday. A Thursday (4) goes back 3 days, and a Monday stays put.
    start = core::Date(sys_days(today) - days(std::chrono::weekday(sys_days(today)).iso_encoding() - 1));
  } else if (period == "monthly") {
    start = today.year() / today.month() / std::chrono::day(1);
  } else if (period != "daily") {
    throw std::invalid_argument("unknown report period");
  }
  const core::Decimal sales = cents_value(
      *session.query_one("SELECT " + cents_sum_sql("total") + " FROM sales WHERE store_id = ? AND created_at >= ?",
                         {store_id, core::local_midnight_utc(start)}),
      0);
  const core::Decimal expenses =
      cents_value(*session.query_one("SELECT " + cents_sum_sql("amount") +
                                         " FROM expenses WHERE store_id = ? AND status = 'pagado' AND expense_date >= ?",
                                     {store_id, start}),
                  0);
  const std::string currency = figures_currency(session);
  // The profit is a plain difference and is negative when paid expenses exceed sales.
  return core::pdf_document({
      "TIKRO Brio - Reporte financiero",
      "Periodo: " + std::string(period),
      "Desde: " + core::format_date(start) + "  Hasta: " + core::format_date(today),
      "Ingresos: " + core::format_money(sales, currency),
      "Gastos: " + core::format_money(expenses, currency),
      "Utilidad: " + core::format_money(sales - expenses, currency),
      "",
      "Generado automaticamente por TIKRO Brio.",
  });
}

std::string financial_report_file_name(std::string_view period) {
  // The period is not checked here: "weekly" gives "reporte-weekly-tikro-brio.pdf".
  return "reporte-" + std::string(period) + "-tikro-brio.pdf";
}

}  // namespace tikro::services
