#include "backend/services/refunds.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/database/database_error.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {

using core::kMoneyScale;
using core::kQuantityScale;
using core::refuse;

namespace {

struct RefundableLine {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  core::Decimal quantity;
  core::Decimal total;
  bool has_stock_row = false;        // the product has stock in the sale's store
  bool served_in_round = false;      // a venue round served it
  bool refunded_before = false;
};

struct RefundedSale {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::optional<std::int64_t> customer_id;
  core::Decimal total;
  core::Decimal credit_balance;
};

std::optional<RefundedSale> load_refunded_sale(db::Session& session, std::int64_t sale_id) {
  auto row = session.query_one("SELECT id, store_id, customer_id, total, credit_balance FROM sales WHERE id = ?",
                               {sale_id});
  if (!row) return std::nullopt;
  return RefundedSale{row->get_int("id"), row->get_int("store_id"), row->optional_int("customer_id"),
                      row->get_decimal("total", kMoneyScale), row->get_decimal("credit_balance", kMoneyScale)};
}

// The sale's lines in the sale's order, with what a refund needs of each.
std::vector<RefundableLine> refundable_lines(db::Session& session, const RefundedSale& sale) {
  std::vector<RefundableLine> lines;
  for (const db::Row& row : session.query(R"sql(
    SELECT d.id, d.product_id, d.quantity, d.total,
           CASE WHEN EXISTS (SELECT 1 FROM inventory i WHERE i.product_id = d.product_id AND i.store_id = ?)
                THEN 1 ELSE 0 END AS has_stock_row,
           CASE WHEN EXISTS (SELECT 1 FROM round_sale_items ri WHERE ri.sale_detail_id = d.id)
                THEN 1 ELSE 0 END AS served_in_round,
           CASE WHEN EXISTS (SELECT 1 FROM sale_refund_details rd WHERE rd.sale_detail_id = d.id)
                THEN 1 ELSE 0 END AS refunded_before
    FROM sale_details d
    WHERE d.sale_id = ?
    ORDER BY d.id)sql",
                                          {sale.store_id, sale.id})) {
    lines.push_back({row.get_int("id"), row.get_int("product_id"), row.get_decimal("quantity", kQuantityScale),
                     row.get_decimal("total", kMoneyScale), row.get_int("has_stock_row") != 0,
                     row.get_int("served_in_round") != 0, row.get_int("refunded_before") != 0});
  }
  return lines;
}

// What the customer paid for lines worth `selected` of the sale's line
// totals: their share of the sale's total at the store's money quantum, never
// more than is left to refund; the refund that completes the sale takes all
// that is left.
core::Decimal refund_amount(db::Session& session, const RefundedSale& sale, const core::Decimal& selected,
                            const core::Decimal& all_lines, const core::Decimal& refunded_before,
                            bool completes_sale) {
  const core::Decimal zero(0, kMoneyScale);
  const core::Decimal left = std::max(sale.total - refunded_before, zero);
  if (completes_sale) return left;
  if (all_lines.sign() <= 0 || sale.total.sign() <= 0) return zero;
  const core::Decimal quantum = core::currency_quantum(SystemSettingsService(session).store_currency());
  const core::Decimal share = (selected * sale.total)
                                  .divide(all_lines, quantum.scale(), core::Rounding::HalfEven)
                                  .quantize(quantum, core::Rounding::HalfEven)
                                  .round_to_scale(kMoneyScale, core::Rounding::HalfEven);
  return std::min(share, left);
}

}  // namespace

SaleRefundResult RefundService::refund(const RefundActor& actor, std::int64_t sale_id,
                                       const SaleRefundCreate& request) {
  return own_unit_of_work(session_, [&] {
    // 1. Refunds of one store run one after another.
    if (actor.store_id) session_.lock_store(*actor.store_id);

    // 2. The sale, of the caller's store.
    const auto sale = load_refunded_sale(session_, sale_id);
    if (!sale) refuse(kRefundSaleNotFound);
    if (sale->store_id != actor.store_id) refuse(kAdminActionStoreRequired);

    // 3. An administrator of the store approves it.
    verify_store_admin_code(session_, actor.store_id, request.admin_code, actor.user_id);

    // 4. Earlier refunds: one without lines is an older whole-sale refund.
    core::Decimal refunded_before(0, kMoneyScale);
    bool whole_sale_refunded = false;
    for (const db::Row& row : session_.query(R"sql(
      SELECT r.amount,
             CASE WHEN EXISTS (SELECT 1 FROM sale_refund_details rd WHERE rd.refund_id = r.id)
                  THEN 1 ELSE 0 END AS has_lines
      FROM sale_refunds r WHERE r.sale_id = ?)sql",
                                             {sale_id})) {
      refunded_before += row.get_decimal("amount", kMoneyScale);
      if (row.get_int("has_lines") == 0) whole_sale_refunded = true;
    }
    if (whole_sale_refunded) refuse(kSaleAlreadyRefunded);

    // 5. The lines asked for, each once; none: every line.
    const std::vector<RefundableLine> lines = refundable_lines(session_, *sale);
    std::set<std::int64_t> requested;
    if (request.detail_ids && !request.detail_ids->empty()) {
      requested.insert(request.detail_ids->begin(), request.detail_ids->end());
    } else {
      for (const RefundableLine& line : lines) requested.insert(line.id);
    }
    std::vector<const RefundableLine*> selected;
    for (const RefundableLine& line : lines) {
      if (requested.count(line.id)) selected.push_back(&line);
    }
    if (selected.empty() || selected.size() != requested.size()) refuse(kInvalidRefundLines);
    if (std::any_of(selected.begin(), selected.end(), [](const RefundableLine* l) { return l->refunded_before; })) {
      refuse(kRefundLinesAlreadyRefunded);
    }

    // 6. The goods go back, line by line in the sale's order.
    InventoryService inventory(session_);
    for (const RefundableLine* line : selected) {
      if (line->served_in_round) {
        // A round's units came out of particular lots and go back to them
        // through the movements that served the item (reverse_movements).
        // This build keeps no venue rounds, so it cannot know those
        // movements; putting the units back as unassigned stock would leave
        // the lots wrong. Such a line is refused until the rounds are kept.
        refuse(kRoundLineRefundUnavailable);
      }
      if (line->has_stock_row) {
        inventory.restore(line->product_id, sale->store_id, line->quantity, std::nullopt, std::nullopt,
                          request.reason, sale->id);
      }
    }

    // 7. The amount the customer paid for these lines.
    core::Decimal selected_total(0, kMoneyScale), all_total(0, kMoneyScale);
    std::size_t lines_refunded_before = 0;
    for (const RefundableLine& line : lines) {
      all_total += line.total;
      if (line.refunded_before) ++lines_refunded_before;
    }
    for (const RefundableLine* line : selected) selected_total += line->total;
    const bool completes_sale = lines_refunded_before + selected.size() == lines.size();
    const core::Decimal amount =
        refund_amount(session_, *sale, selected_total, all_total, refunded_before, completes_sale);

    // 8. A credit sale owes less: its balance shrinks in the proportion of
    // this amount to what was still unrefunded, so the refunds that complete
    // the sale clear what it still owed.
    const core::UtcTime now = core::utc_now();
    if (sale->customer_id && sale->credit_balance.sign() > 0 && sale->total.sign() > 0) {
      // The customer's row first, as payments do, then the balance as it is now.
      session_.execute("UPDATE customers SET id = id WHERE id = ?", {*sale->customer_id});
      const core::Decimal balance =
          *session_.scalar_decimal("SELECT credit_balance FROM sales WHERE id = ?", kMoneyScale, {sale->id});
      const core::Decimal unrefunded = sale->total - refunded_before;
      core::Decimal reduction = balance;
      if (!completes_sale && unrefunded > amount) {
        reduction = std::min(balance, (balance * amount).divide(unrefunded, kMoneyScale, core::Rounding::HalfEven));
      }
      if (reduction.sign() > 0) {
        session_.execute("UPDATE sales SET credit_balance = ?, updated_at = ? WHERE id = ?",
                         {std::max(balance - reduction, core::Decimal(0, kMoneyScale)), now, sale->id});
        const core::Decimal owed = *session_.scalar_decimal("SELECT credit_balance FROM customers WHERE id = ?",
                                                            kMoneyScale, {*sale->customer_id});
        session_.execute("UPDATE customers SET credit_balance = ?, updated_at = ? WHERE id = ?",
                         {std::max(owed - reduction, core::Decimal(0, kMoneyScale)), now, *sale->customer_id});
      }
    }

    // 9. The refund, the sale's new state and the lines it covers.
    const std::string status(completes_sale ? kSaleRefunded : kSalePartiallyRefunded);
    const std::int64_t refund_id = session_.insert_returning_id(R"sql(
      INSERT INTO sale_refunds (sale_id, store_id, user_id, amount, reason, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?))sql",
                                                                {sale->id, sale->store_id, actor.user_id, amount,
                                                                 request.reason, now, now});
    session_.execute("UPDATE sales SET sync_status = ?, updated_at = ? WHERE id = ?", {status, now, sale->id});
    try {
      for (const RefundableLine* line : selected) {
        session_.execute("INSERT INTO sale_refund_details (refund_id, sale_detail_id) VALUES (?, ?)",
                         {refund_id, line->id});
      }
    } catch (const db::DatabaseError& error) {
      // Another refund took a line first (uq_sale_refund_detail).
      if (error.kind() == db::DatabaseErrorKind::kConstraint) refuse(kRefundLinesAlreadyRefunded);
      throw;
    }

    // 10. The audit record, then one commit.
    nlohmann::json detail_ids = nlohmann::json::array();
    for (const RefundableLine* line : selected) detail_ids.push_back(line->id);
    add_audit(session_, "sale.refund", "sale", sale->id, actor.user_id, sale->store_id,
              {{"reason", request.reason}, {"amount", amount.to_string()}, {"detail_ids", detail_ids}});
    SaleRefundResult result{refund_id, sale->id, amount, status};
    session_.commit();
    return result;
  });
}

}  // namespace tikro::services
