/*
 * Splits refund amounts into their cash part, proportional to the sale's cash received, and sums
 * those parts over the refunds of a register's sales. The query orders rows by sale and refund id,
 * so each sale's refunds are walked in turn with a running refunded total.
 */
#include "backend/services/refunded_cash.hpp"

#include <algorithm>
#include <string>

#include "backend/core/money.hpp"

namespace tikro::services {

namespace {

// The cash part of `refunded` of the sale, at cents.
core::Decimal cash_part_of(const core::Decimal& sale_total, const core::Decimal& sale_cash,
                           const core::Decimal& refunded) {
  // Clamping to the sale total stops over-refunds from giving back more than the cash received.
  // For example, total 100.00 and cash 60.00: refunding 33.33 gives 19.998, which becomes 20.00.
  const core::Decimal capped = std::clamp(refunded, core::Decimal(0, core::kMoneyScale), sale_total);
  return (capped * sale_cash).divide(sale_total, core::kMoneyScale, core::Rounding::HalfEven);
}

}  // namespace

core::Decimal refund_cash_share(const core::Decimal& sale_total, const core::Decimal& sale_cash,
                                const core::Decimal& refunded_before, const core::Decimal& amount) {
  // This also avoids dividing by a zero total.
  if (sale_total.sign() <= 0 || sale_cash.sign() <= 0) return core::Decimal(0, core::kMoneyScale);
  // Taking a difference of cumulative shares removes rounding drift. Continuing the example,
  // refunding 66.67 more gives 60.00 minus 20.00, which is 40.00.
  return cash_part_of(sale_total, sale_cash, refunded_before + amount) -
         cash_part_of(sale_total, sale_cash, refunded_before);
}

core::Decimal refunded_cash(db::Session& session, std::int64_t cash_register_id,
                            std::optional<std::int64_t> seller_id) {
  db::Params params{cash_register_id};
  std::string sql = R"sql(
    SELECT r.sale_id, r.amount, s.cash_received, s.total FROM sale_refunds r
    JOIN sales s ON s.id = r.sale_id
    WHERE s.cash_register_id = ?)sql";
  if (seller_id) {
    sql += " AND s.user_id = ?";
    params.push_back(*seller_id);
  }
  // The rows must be grouped by sale for the reset below to work.
  sql += " ORDER BY r.sale_id, r.id";
  core::Decimal cash(0, core::kMoneyScale);
  std::optional<std::int64_t> sale_id;
  core::Decimal refunded_before;
  for (const db::Row& row : session.query(sql, params)) {
    // The first row always starts a group, because sale_id begins empty.
    if (row.get_int("sale_id") != sale_id) {
      sale_id = row.get_int("sale_id");
      refunded_before = core::Decimal(0, core::kMoneyScale);
    }
    const core::Decimal amount = row.get_decimal("amount", core::kMoneyScale);
    cash += refund_cash_share(row.get_decimal("total", core::kMoneyScale),
                              row.get_decimal("cash_received", core::kMoneyScale), refunded_before, amount);
    refunded_before += amount;
  }
  return cash;
}

}  // namespace tikro::services
