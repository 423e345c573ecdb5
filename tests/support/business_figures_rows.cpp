/*
 * Inserts fixture rows for business-figure tests through one db::Session, bound to one store and
 * one acting user. Each method writes one table, or a parent row and its children, with bound
 * parameters. Amounts arrive as decimal text and are parsed by Decimal::from_string. Columns that
 * need distinct text get keys from a process-wide counter. sale() also adds the sale to the
 * store's daily sums unless told not to. The free functions turn a date and a time into an
 * instant, either through the local time zone or read as if it were UTC.
 */
#include "tests/support/business_figures_rows.hpp"

#include <atomic>
#include <ctime>
#include <stdexcept>

#include "backend/core/decimal.hpp"
#include "backend/services/sales_summary.hpp"

namespace tikro::testing {
namespace {

using core::Decimal;

std::string unique_key(const std::string& prefix) {
  // One atomic counter serves every prefix, so keys never repeat within the process. For example
  // unique_key("FIG") gives "FIG-1" and a later unique_key("L") gives "L-2".
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(++counter);
}

std::int64_t new_id(std::optional<std::int64_t> id) {
  // An INSERT … RETURNING that yields no row becomes an exception rather than a silent id.
  if (!id) throw std::logic_error("an insert returned no id");
  return *id;
}

Decimal dec(const std::string& text) { return Decimal::from_string(text); }

}  // namespace

std::int64_t FigureRows::category(const std::string& name) {
  const auto now = core::utc_now();
  // created_at and updated_at take the same instant.
  return new_id(s_.scalar_int("INSERT INTO categories (name, created_at, updated_at) VALUES (?, ?, ?) RETURNING id",
                              {name, now, now}));
}

std::int64_t FigureRows::product(const std::string& name, std::optional<std::int64_t> category_id,
                                 const std::string& price) {
  const auto now = core::utc_now();
  const std::int64_t id = new_id(s_.scalar_int(
      "INSERT INTO products (category_id, sku, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?) RETURNING id",
      {category_id, unique_key("FIG"), name, now, now}));
  // With an empty price, no price row is written. Otherwise the price row has no store_id, unlike
  // store_price.
  if (!price.empty()) {
    s_.execute("INSERT INTO product_prices (product_id, price, created_at, updated_at) VALUES (?, ?, ?, ?)",
               {id, dec(price), now, now});
  }
  return id;
}

void FigureRows::store_price(std::int64_t product_id, std::int64_t store_id, const std::string& price) {
  const auto now = core::utc_now();
  s_.execute("INSERT INTO product_prices (product_id, store_id, price, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
             {product_id, store_id, dec(price), now, now});
}

void FigureRows::stock(std::int64_t product_id, const std::string& quantity) {
  const auto now = core::utc_now();
  s_.execute("INSERT INTO inventory (product_id, store_id, quantity, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
             {product_id, store_, dec(quantity), now, now});
}

void FigureRows::lot(std::int64_t product_id, const std::string& quantity, core::Date expires) {
  const auto now = core::utc_now();
  s_.execute(R"sql(
    INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity, created_at,
                                       updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?))sql",
             {product_id, store_, expires, unique_key("L"), dec(quantity), now, now});
}

std::int64_t FigureRows::customer(const std::string& name, const std::string& balance, std::optional<core::Date> due,
                                  std::optional<core::UtcTime> created) {
  // Tests can backdate a customer; otherwise the creation time is now. Either value fills both
  // timestamps.
  const auto at = created.value_or(core::utc_now());
  return new_id(s_.scalar_int(R"sql(
    INSERT INTO customers (store_id, full_name, credit_balance, credit_due_date, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?) RETURNING id)sql",
                              {store_, name, dec(balance), due, at, at}));
}

std::int64_t FigureRows::sale(const FigureSale& sale) {
  const Decimal total = dec(sale.total);
  // An explicit cash_received always wins. Otherwise a cash sale received exactly its total, and
  // any other method received 0.00. For example, total "12.50" paid by card without cash_received
  // records 0.00, while paid in cash it records 12.50.
  const Decimal cash = sale.cash_received ? dec(*sale.cash_received)
                                          : (sale.payment_method == "cash" ? total : Decimal(0, 2));
  const std::int64_t id = new_id(s_.scalar_int(R"sql(
    INSERT INTO sales (local_uuid, store_id, user_id, customer_id, cash_register_id, subtotal, total, payment_method,
                       cash_received, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                                               {unique_key("fig-sale"), store_, sale.user_id.value_or(user_),
                                                sale.customer_id, sale.cash_register_id, total, total,
                                                sale.payment_method, cash, sale.at, sale.at}));
  services::SummarySale summary{.store_id = store_,
                                .at = sale.at,
                                .payment_method = sale.payment_method,
                                .customer_id = sale.customer_id,
                                .total = total,
                                .cash_received = cash,
                                .lines = {}};
  for (const auto& line : sale.lines) {
    s_.execute(R"sql(
      INSERT INTO sale_details (sale_id, product_id, quantity, unit_price, total, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?))sql",
               {id, line.product_id, dec(line.quantity), dec(line.total), dec(line.total), sale.at, sale.at});
    // The summary's lines are built alongside the detail rows, so the daily sums see the same
    // quantities and totals as sale_details.
    summary.lines.push_back({line.product_id, dec(line.quantity), dec(line.total)});
  }
  // With without_summary set, the sale exists only in the sales tables and is missing from the
  // daily sums.
  if (!sale.without_summary) {
    // Locks the store on this same session before add_sale_to_summary changes that store's daily
    // sums.
    s_.lock_store(store_);
    services::add_sale_to_summary(s_, summary);
  }
  return id;
}

void FigureRows::refund(std::int64_t sale_id, const std::string& amount, const std::vector<std::int64_t>& line_ids,
                        core::UtcTime at) {
  // The reason and the user are fixed; only the sale, amount and time vary.
  const std::int64_t id = new_id(s_.scalar_int(R"sql(
    INSERT INTO sale_refunds (sale_id, store_id, user_id, amount, reason, created_at, updated_at)
    VALUES (?, ?, ?, ?, 'Devuelto', ?, ?) RETURNING id)sql",
                                               {sale_id, store_, user_, dec(amount), at, at}));
  // An empty line_ids writes only the refund row, which stands for a whole-sale refund.
  for (const std::int64_t line : line_ids)
    s_.execute("INSERT INTO sale_refund_details (refund_id, sale_detail_id) VALUES (?, ?)", {id, line});
}

std::vector<std::int64_t> FigureRows::line_ids(std::int64_t sale_id) {
  std::vector<std::int64_t> ids;
  // Ordered by ascending id, so repeated calls return the lines in the same order.
  for (const auto& row : s_.query("SELECT id FROM sale_details WHERE sale_id = ? ORDER BY id", {sale_id}))
    ids.push_back(row.get_int(0));
  return ids;
}

void FigureRows::expense(const std::string& category, const std::string& concept_text, const std::string& amount,
                         core::Date date, const std::string& status) {
  const auto now = core::utc_now();
  // A status given as text is stored as is; the header's default is "pagado".
  s_.execute(R"sql(
    INSERT INTO expenses (store_id, category, concept, amount, expense_date, status, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql",
             {store_, category, concept_text, dec(amount), date, status, now, now});
}

void FigureRows::loss(const std::string& amount, core::Date date) {
  const auto now = core::utc_now();
  s_.execute(R"sql(
    INSERT INTO business_losses (store_id, reason, amount, loss_date, created_at, updated_at)
    VALUES (?, 'vencido', ?, ?, ?, ?))sql",
             {store_, dec(amount), date, now, now});
}

std::int64_t FigureRows::supplier(const std::string& name) {
  const auto now = core::utc_now();
  return new_id(s_.scalar_int(
      "INSERT INTO suppliers (store_id, name, created_at, updated_at) VALUES (?, ?, ?, ?) RETURNING id",
      {store_, name, now, now}));
}

std::int64_t FigureRows::payable(std::int64_t supplier_id, const std::string& original, const std::string& paid,
                                 const std::string& status, std::optional<core::Date> due, core::UtcTime created) {
  // The concept is fixed. created fills both timestamps with no default to now, so payables can be
  // dated freely.
  return new_id(s_.scalar_int(R"sql(
    INSERT INTO supplier_payables (store_id, supplier_id, concept, original_amount, paid_amount, due_date, status,
                                   created_at, updated_at)
    VALUES (?, ?, 'Pedido', ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                              {store_, supplier_id, dec(original), dec(paid), due, status, created, created}));
}

void FigureRows::supplier_payment(std::int64_t payable_id, const std::string& amount, core::UtcTime created) {
  s_.execute(R"sql(
    INSERT INTO supplier_payments (payable_id, amount, payment_date, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?))sql",
             {payable_id, dec(amount), core::local_date(created), created, created});
}

void FigureRows::visit(std::int64_t supplier_id, core::UtcTime visit_at, const std::string& status) {
  const auto now = core::utc_now();
  s_.execute(R"sql(
    INSERT INTO supplier_visits (store_id, supplier_id, visit_at, status, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?))sql",
             {store_, supplier_id, visit_at, status, now, now});
}

void FigureRows::goal(const std::string& month, const std::string& target) {
  const auto now = core::utc_now();
  s_.execute(R"sql(
    INSERT INTO business_goals (store_id, period_month, target_amount, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?))sql",
             {store_, month, dec(target), now, now});
}

std::int64_t FigureRows::cash_register(const std::string& name, const std::string& opening, core::UtcTime opened,
                                       const std::string& status) {
  return new_id(s_.scalar_int(R"sql(
    INSERT INTO cash_registers (store_id, user_id, name, opening_amount, opened_at, status, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                              {store_, user_, name, dec(opening), opened, status, opened, opened}));
}

void FigureRows::movement(std::int64_t register_id, const std::string& type, const std::string& amount,
                          core::UtcTime at) {
  s_.execute(R"sql(
    INSERT INTO cash_movements (store_id, cash_register_id, user_id, movement_type, reason, amount, created_at,
                                updated_at)
    VALUES (?, ?, ?, ?, 'Movimiento', ?, ?, ?))sql",
             {store_, register_id, user_, type, dec(amount), at, at});
}

void FigureRows::closure(std::int64_t register_id, const std::string& difference, core::UtcTime at) {
  s_.execute(R"sql(
    INSERT INTO cash_closures (store_id, cash_register_id, user_id, expected_total, counted_total, difference,
                               created_at, updated_at)
    VALUES (?, ?, ?, 0, ?, ?, ?, ?))sql",
             {store_, register_id, user_, dec(difference), dec(difference), at, at});
}

void FigureRows::customer_payment(std::int64_t customer_id, const std::string& amount, core::UtcTime at) {
  s_.execute(R"sql(
    INSERT INTO customer_payment_records (store_id, customer_id, user_id, amount, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?))sql",
             {store_, customer_id, user_, dec(amount), at, at});
}

void FigureRows::audit(const std::string& action, const std::string& entity_type, std::optional<std::string> entity_id,
                       std::optional<std::string> metadata_json, core::UtcTime at) {
  s_.execute(R"sql(
    INSERT INTO audit_logs (user_id, store_id, action, entity_type, entity_id, metadata_json, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql",
             {user_, store_, action, entity_type, entity_id, metadata_json, at, at});
}

core::UtcTime local_instant(core::Date date, int hour, int minute) {
  std::tm parts{};
  // struct tm counts years from 1900 and months from 0, so 2026-05-31 becomes tm_year 126, tm_mon
  // 4 and tm_mday 31.
  parts.tm_year = static_cast<int>(date.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // A value of -1 lets mktime decide whether daylight saving applies on that date.
  parts.tm_isdst = -1;
  // Re-reads TZ, so a test that changed the variable with setenv gets the new zone from mktime.
  tzset();
  // mktime reads the fields as local time and returns seconds since the epoch. With TZ set to UTC,
  // 20:00 local is 20:00 UTC.
  return core::UtcTime(std::chrono::seconds(std::mktime(&parts)));
}

core::UtcTime wall_clock(core::Date date, int hour, int minute) {
  // No zone is applied: the date's midnight plus the hours and minutes. wall_clock(d, 20, 0)
  // therefore holds 20:00 whatever TZ is.
  return core::UtcTime(std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute));
}

}  // namespace tikro::testing
