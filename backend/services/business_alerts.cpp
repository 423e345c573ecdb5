// The owner's current alerts (see business_figures.hpp).
#include "backend/core/money.hpp"
#include "backend/services/business_figures.hpp"
#include "backend/services/business_figures_values.hpp"

namespace tikro::services {

// Builds the store's alert list in a fixed order: supplier visits, a cash register left open, low
// stock, overdue customer credit, overdue payables, then pending expenses.
nlohmann::json BusinessFigures::alerts() {
  using std::chrono::days;
  using std::chrono::sys_days;
  const core::UtcTime now = core::utc_now();
  const core::Date today = core::local_date(now);
  const core::Date tomorrow(sys_days(today) + days(1));
  // The local hour as two-digit text, compared with "08" and "18" below.
  const std::string hour = core::local_time_text(now, "%H");
  const std::string currency = figures_currency(session_);
  nlohmann::json list = nlohmann::json::array();
  const auto add = [&](const char* type, std::string title, std::string message) {
    list.push_back({{"type", type}, {"title", std::move(title)}, {"message", std::move(message)}});
  };

  // Visits hold local wall-clock times: today's, and tomorrow's at 8 and 18 hours.
  const bool announce_tomorrow = hour == "08" || hour == "18";
  // The window always starts at today's midnight. At 08 or 18 it ends at the midnight after
  // tomorrow, so it covers two days; otherwise it ends at tomorrow's midnight.
  const core::Date visits_end(sys_days(announce_tomorrow ? tomorrow : today) + days(1));
  for (const auto& row : session_.query(R"sql(
    SELECT sp.name, v.visit_at FROM supplier_visits v JOIN suppliers sp ON sp.id = v.supplier_id
    WHERE v.store_id = ? AND v.status = 'programada' AND v.visit_at >= ? AND v.visit_at < ?
    ORDER BY v.visit_at, v.id)sql",
                                        {store_id_, wall_clock_midnight(today), wall_clock_midnight(visits_end)})) {
    const core::UtcTime at = row.get_datetime(1);
    // visit_at holds wall-clock time, so the day of the stored value is the local day to compare
    // with today.
    const std::string when =
        std::chrono::floor<days>(at) == sys_days(today) ? "hoy" : "ma\xC3\xB1" "ana";
    // The five characters from position 11 of the storage text are shown as the visit time.
    const std::string storage = core::format_utc_storage(at);
    add("supplier", "Proveedor " + when,
        row.get_text(0) + " tiene visita programada " + when + " a las " + storage.substr(11, 5) + ".");
  }

  // An open register counts only if it was opened before today's local midnight, converted to UTC.
  if (session_.scalar_int(
          "SELECT COUNT(*) FROM cash_registers WHERE store_id = ? AND status = 'open' AND opened_at < ?",
          {store_id_, core::local_midnight_utc(today)})
          .value_or(0) > 0)
    add("cash", "Caja sin cerrar", "Hay una caja abierta desde un d\xC3\xAD" "a anterior.");

  // Counts inventory rows with 5 or fewer units, not units.
  const std::int64_t low_stock =
      session_.scalar_int("SELECT COUNT(*) FROM inventory WHERE store_id = ? AND quantity <= 5", {store_id_}).value_or(0);
  if (low_stock > 0) add("inventory", "Stock bajo", std::to_string(low_stock) + " productos tienen 5 unidades o menos.");

  // Only due dates before today count, so debt due today is not yet overdue.
  const std::int64_t overdue_customers =
      session_
          .scalar_int(
              "SELECT COUNT(*) FROM customers WHERE store_id = ? AND credit_balance > 0 AND credit_due_date < ?",
              {store_id_, today})
          .value_or(0);
  if (overdue_customers > 0)
    add("receivable", "Fiados vencidos", std::to_string(overdue_customers) + " clientes tienen deuda vencida.");

  // Anything not marked 'pagada' counts, whatever its other status.
  const std::int64_t overdue_payables =
      session_
          .scalar_int(
              "SELECT COUNT(*) FROM supplier_payables WHERE store_id = ? AND status <> 'pagada' AND due_date < ?",
              {store_id_, today})
          .value_or(0);
  if (overdue_payables > 0)
    add("payable", "Proveedores pendientes",
        std::to_string(overdue_payables) + " cuentas por pagar est\xC3\xA1n vencidas.");

  // Pending expenses due up to five days ahead, and every earlier date as well. If today is the
  // 10th, dates through the 15th are listed, one alert each.
  for (const auto& row : session_.query(R"sql(
    SELECT concept, expense_date, amount FROM expenses
    WHERE store_id = ? AND status = 'pendiente' AND expense_date <= ? ORDER BY expense_date, id)sql",
                                        {store_id_, core::Date(sys_days(today) + days(5))}))
    add("expense", "Gasto pendiente: " + row.get_text(0),
        "Debe pagarse el " + core::format_date(row.get_date(1)) + " por " +
            core::format_money(row.get_decimal(2, core::kMoneyScale), currency) + ".");
  return list;
}

}  // namespace tikro::services
