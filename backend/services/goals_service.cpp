/*
 * Keeps one sales goal per store and month by upsert, and records losses that may take stock out
 * of the product's store row. Both writes run inside own_unit_of_work, read their row back with
 * the file's column lists and row mappers, and commit before returning. record_loss validates any
 * given user and product and quantizes the quantity once. It then adjusts stock with one
 * conditional call, inserts the loss and adds a loss.create audit under actor_id_.
 */
#include "backend/services/goals_service.hpp"

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/supplier_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

constexpr const char* kGoalColumns = "id, store_id, period_month, target_amount, created_at, updated_at";
constexpr const char* kLossColumns =
    "id, store_id, user_id, product_id, reason, quantity, amount, loss_date, notes, created_at, updated_at";

BusinessGoal goal_from_row(const db::Row& row) {
  return {row.get_int("id"), row.get_int("store_id"), row.get_text("period_month"),
          row.get_decimal("target_amount", core::kMoneyScale), row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

// quantity is read at the quantity scale and amount at the money scale, matching how record_loss
// stores them.
BusinessLoss loss_from_row(const db::Row& row) {
  return {row.get_int("id"),
          row.get_int("store_id"),
          row.optional_int("user_id"),
          row.optional_int("product_id"),
          row.get_text("reason"),
          row.get_decimal("quantity", core::kQuantityScale),
          row.get_decimal("amount", core::kMoneyScale),
          row.get_date("loss_date"),
          row.optional_text("notes"),
          row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

}  // namespace

BusinessGoal GoalsService::save_goal(std::string_view period_month, const core::Decimal& target_amount) {
  return own_unit_of_work(session_, [&] {
    const core::UtcTime now = core::utc_now();
    // The unique (store_id, period_month) makes a second save at the same
    // moment replace the target instead of adding a row.
    session_.execute(
        "INSERT INTO business_goals (store_id, period_month, target_amount, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?) ON CONFLICT (store_id, period_month)"
        " DO UPDATE SET target_amount = excluded.target_amount, updated_at = excluded.updated_at",
        {store_id_, period_month, target_amount, now, now});
    // Read back after the upsert: on conflict only target_amount and updated_at change, so an
    // existing goal keeps its first id and created_at.
    auto row = session_.query_one(
        std::string("SELECT ") + kGoalColumns + " FROM business_goals WHERE store_id = ? AND period_month = ?",
        {store_id_, period_month});
    BusinessGoal goal = goal_from_row(*row);
    session_.commit();
    return goal;
  });
}

std::vector<BusinessLoss> GoalsService::list_losses() {
  std::vector<BusinessLoss> out;
  for (const auto& row : session_.query(std::string("SELECT ") + kLossColumns +
                                            " FROM business_losses WHERE store_id = ? ORDER BY loss_date DESC, id DESC",
                                        {store_id_})) {
    out.push_back(loss_from_row(row));
  }
  return out;
}

BusinessLoss GoalsService::record_loss(const LossCreate& data) {
  return own_unit_of_work(session_, [&] {
    if (data.user_id) require_store_user(session_, store_id_, *data.user_id);
    // The quantized value is the one deducted from stock and the one stored, so both agree.
    const core::Decimal quantity = quantize_quantity(data.quantity);
    // Stock changes only for a product with a quantity above 0. A product with 0 or less is just
    // checked to exist below, and a loss without a product skips both.
    if (data.product_id && quantity.sign() > 0) {
      const auto product = load_stock_product(session_, *data.product_id);
      if (!product) refuse(kProductNotFoundCode);
      validate_stock_quantity(data.quantity, product->unit);
      // One conditional update: the stock row changes only while it holds
      // the quantity, whoever else writes it meanwhile.
      if (!change_product_stock(session_, product->id, store_id_, -quantity, product->unit)) refuse(kLossOverStock);
    } else if (data.product_id && !load_stock_product(session_, *data.product_id)) {
      refuse(kProductNotFoundCode);
    }
    const core::UtcTime now = core::utc_now();
    const std::int64_t id = session_.insert_returning_id(
        "INSERT INTO business_losses (store_id, user_id, product_id, reason, quantity, amount, loss_date, notes,"
        " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {store_id_, data.user_id, data.product_id, data.reason, quantity, data.amount, data.loss_date, data.notes, now,
         now});
    // Read back by the new id alone; the row was just inserted for this store.
    auto row = session_.query_one(std::string("SELECT ") + kLossColumns + " FROM business_losses WHERE id = ?", {id});
    BusinessLoss loss = loss_from_row(*row);
    // The audit carries no target id, only the reason and the amount at the money scale.
    add_audit(session_, "loss.create", "business_loss", std::nullopt, actor_id_, store_id_,
              {{"reason", loss.reason}, {"amount", loss.amount.to_fixed(core::kMoneyScale)}});
    session_.commit();
    return loss;
  });
}

}  // namespace tikro::services
