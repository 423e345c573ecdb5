/*
 * Keeps the stock quantities of inventory rows and expiry lots in form: quantized half-even to
 * kQuantityScale, never negative, and whole for unit products. A single change goes through one
 * guarded UPDATE, which adds the change only when the result stays non-negative and then re-checks
 * the stored value. Missing rows and lots are created with an insert-or-ignore followed by a read.
 * Normalization loads a product's rows and lots, tests them, plans the lot values from the
 * unchanged state and writes each change with an audit record. Row quantity changes also get a
 * movement. repair_existing_stock does the same for every product from three reads.
 */
#include "backend/services/stock_rules.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "backend/core/error.hpp"
#include "backend/database/database_error.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/inventory_journal.hpp"

namespace tikro::services {
namespace {

const core::Decimal kZero = core::Decimal();

bool is_unit_product(std::string_view unit) { return unit == kUnitProduct; }

// A trigger's refusal is the rule's own code; anything else goes up as it is.
[[noreturn]] void rethrow_refusal(const db::DatabaseError& error) {
  // The rule's code is found by searching the driver's message text. An error without it is
  // rethrown as the caught DatabaseError.
  if (std::string_view(error.what()).find(kInvalidStockQuantity) != std::string_view::npos) {
    throw core::ServiceError(std::string(kInvalidStockQuantity));
  }
  throw error;
}

// `table` is one of two fixed names and `row` one of two fixed conditions
// (with their parameters), never input.
std::optional<core::Decimal> compare_and_add(db::Session& session, const char* table, const char* row,
                                             const db::Params& row_params, const core::Decimal& change,
                                             std::string_view unit) {
  // The change is quantized first, so the stored sum and the non-negative guard both use the same
  // step.
  const core::Decimal step = quantize_quantity(change);
  // Parameter order matches the placeholders: the step for SET, the time, the row condition's
  // values, then the step again for the guard.
  db::Params params{step, core::utc_now()};
  params.insert(params.end(), row_params.begin(), row_params.end());
  params.push_back(step);
  std::optional<db::Row> changed;
  try {
    // The test and the write are one statement. For example, quantity 2.000 with change -2.500
    // would give -0.500, so no row matches and nothing is returned.
    changed = session.query_one(std::string("UPDATE ") + table +
                                    " SET quantity = ROUND(quantity + ?, 3), updated_at = ?"
                                    " WHERE " + row + " AND ROUND(quantity + ?, 3) >= 0 RETURNING quantity",
                                params);
  } catch (const db::DatabaseError& error) {
    rethrow_refusal(error);
  }
  // Empty both when the row is missing and when the change would go negative; the result does not
  // say which.
  if (!changed) return std::nullopt;
  core::Decimal now = changed->get_decimal("quantity", kQuantityScale);
  // For a unit product, a fractional result throws here after the UPDATE has run.
  validate_stock_quantity(now, unit);
  return now;
}

// ---- Normalisation of one product ------------------------------------------

struct StockState {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  core::Decimal quantity;
  core::Decimal reserved;
};

struct LotState {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  core::Date expiration_date{};
  core::Decimal quantity;
};

struct ProductStock {
  std::vector<StockState> rows;
  std::vector<LotState> lots;
};

StockState stock_state(const db::Row& row) {
  return {row.get_int("id"), row.get_int("store_id"), row.get_decimal("quantity", kQuantityScale),
          row.get_decimal("reserved_quantity", kQuantityScale)};
}

LotState lot_state(const db::Row& row) {
  return {row.get_int("id"), row.get_int("store_id"), row.get_date("expiration_date"),
          row.get_decimal("quantity", kQuantityScale)};
}

// Truncates toward zero, which is the floor for the non-negative values it is given here.
core::Decimal whole_part(const core::Decimal& value) { return core::Decimal::from_int(value.to_int64_truncated()); }

std::string quantity_text(const core::Decimal& value) { return value.to_fixed(kQuantityScale); }

// The new value of each lot: floored by the rule, and for a "UND" product the
// units lost by flooring a store's lots handed back one each to the lots that
// lost the largest fraction (earlier date, then lower id, first), but only
// where the lots held exactly the store's stock and none was negative.
std::vector<core::Decimal> normalized_lots(const StockProduct& product, const ProductStock& stock) {
  std::vector<core::Decimal> result;
  result.reserve(stock.lots.size());
  // Each lot first goes through stock_quantity on its own.
  for (const LotState& lot : stock.lots) result.push_back(stock_quantity(lot.quantity, product.unit));
  if (!is_unit_product(product.unit)) return result;

  for (const StockState& row : stock.rows) {
    std::vector<std::size_t> lots;
    core::Decimal sum;
    bool negative = false;
    for (std::size_t i = 0; i < stock.lots.size(); ++i) {
      if (stock.lots[i].store_id != row.store_id) continue;
      lots.push_back(i);
      sum += stock.lots[i].quantity;
      if (stock.lots[i].quantity.sign() < 0) negative = true;
    }
    // Units are handed back only when the store's lots held exactly its row quantity and none was
    // negative. Only then is the floored-away total known to belong to that row's whole units.
    if (lots.empty() || negative || sum != row.quantity) continue;
    core::Decimal floored_sum;
    for (std::size_t i : lots) floored_sum += result[i];
    // Example: a row of 5 with lots 2.6 and 2.4. Both floor to 2, floored_sum is 4 and remainder
    // is 1. Each lot loses less than one unit, so the remainder is always below the lot count.
    std::int64_t remainder = (whole_part(row.quantity) - floored_sum).to_int64_truncated();
    if (remainder <= 0) continue;
    // Largest lost fraction first. The 2.6 lot lost 0.6, so it gets the unit and the lots become 3
    // and 2, matching the row.
    std::stable_sort(lots.begin(), lots.end(), [&](std::size_t a, std::size_t b) {
      const core::Decimal lost_a = stock.lots[a].quantity - result[a];
      const core::Decimal lost_b = stock.lots[b].quantity - result[b];
      if (lost_a != lost_b) return lost_a > lost_b;
      if (stock.lots[a].expiration_date != stock.lots[b].expiration_date) {
        return stock.lots[a].expiration_date < stock.lots[b].expiration_date;
      }
      return stock.lots[a].id < stock.lots[b].id;
    });
    for (std::size_t k = 0; k < lots.size() && remainder > 0; ++k, --remainder) {
      result[lots[k]] += core::Decimal::from_int(1);
    }
  }
  return result;
}

std::int64_t apply_normalization(db::Session& session, const StockProduct& product, const ProductStock& stock,
                                 std::string_view reason) {
  std::int64_t changed = 0;
  // The lots are planned from the stock as it was, before any row changes.
  const std::vector<core::Decimal> lots = normalized_lots(product, stock);

  for (const StockState& row : stock.rows) {
    // The reservation is normalized the same way and then capped at the new quantity. For a unit
    // product, quantity 3.7 with reserved 4 becomes 3 and 3.
    const core::Decimal quantity = stock_quantity(row.quantity, product.unit);
    const core::Decimal reserved = std::min(quantity, stock_quantity(row.reserved, product.unit));
    // Rows already in form are neither written nor counted.
    if (quantity == row.quantity && reserved == row.reserved) continue;
    // The audit keeps the old and new quantity and reservation as fixed-scale text, written before
    // the update.
    add_audit(session, "inventory.normalize", "product", product.id, std::nullopt, row.store_id,
              {{"reason", reason},
               {"previous", quantity_text(row.quantity)},
               {"quantity", quantity_text(quantity)},
               {"reserved_previous", quantity_text(row.reserved)},
               {"reserved_quantity", quantity_text(reserved)}});
    validate_stock_quantity(quantity, product.unit);
    try {
      session.execute("UPDATE inventory SET quantity = ?, reserved_quantity = ?, updated_at = ? WHERE id = ?",
                      {quantize_quantity(quantity), quantize_quantity(reserved), core::utc_now(), row.id});
    } catch (const db::DatabaseError& error) {
      rethrow_refusal(error);
    }
    // A movement records only a change of quantity, as the signed difference; a change to the
    // reservation alone records none.
    if (quantity != row.quantity) {
      add_movement(session, {.product_id = product.id,
                             .store_id = row.store_id,
                             .sale_id = std::nullopt,
                             .movement_type = std::string(kNormalizationMovement),
                             .quantity = quantity - row.quantity,
                             .expiration_date = std::nullopt,
                             .batch_number = std::nullopt,
                             .reason = std::string(reason)});
    }
    // The count is of rows and lots written, not of units moved.
    ++changed;
  }

  for (std::size_t i = 0; i < stock.lots.size(); ++i) {
    const LotState& lot = stock.lots[i];
    // Each lot is compared with its planned value, so a lot whose only change is a handed-back
    // unit is still written.
    if (lots[i] == lot.quantity) continue;
    add_audit(session, "inventory.lot.normalize", "product", product.id, std::nullopt, lot.store_id,
              {{"reason", reason},
               {"lot_id", lot.id},
               {"previous", quantity_text(lot.quantity)},
               {"quantity", quantity_text(lots[i])}});
    validate_stock_quantity(lots[i], product.unit);
    try {
      session.execute("UPDATE inventory_expirations SET quantity = ?, updated_at = ? WHERE id = ?",
                      {quantize_quantity(lots[i]), core::utc_now(), lot.id});
    } catch (const db::DatabaseError& error) {
      rethrow_refusal(error);
    }
    ++changed;
  }
  return changed;
}

bool needs_normalization(const StockProduct& product, const ProductStock& stock) {
  for (const StockState& row : stock.rows) {
    // Work is needed when a row's quantity or reservation is not in form, or the reservation is
    // below zero or above the quantity, or any lot is not in form.
    if (stock_quantity(row.quantity, product.unit) != row.quantity || row.reserved.sign() < 0 ||
        row.reserved > row.quantity || stock_quantity(row.reserved, product.unit) != row.reserved) {
      return true;
    }
  }
  for (const LotState& lot : stock.lots) {
    if (stock_quantity(lot.quantity, product.unit) != lot.quantity) return true;
  }
  return false;
}

}  // namespace

core::Decimal quantize_quantity(const core::Decimal& quantity) {
  return core::round_half_even(quantity, kQuantityScale);
}

core::Decimal stock_quantity(const core::Decimal& quantity, std::string_view unit) {
  // Negatives become zero and unit products drop their fraction before quantizing; 2.7 becomes 2
  // and -1.2 becomes 0.
  core::Decimal value = quantity.sign() < 0 ? kZero : quantity;
  if (is_unit_product(unit)) value = whole_part(value);
  return quantize_quantity(value);
}

void validate_stock_quantity(const core::Decimal& quantity, std::string_view unit) {
  if (quantity.sign() < 0) throw core::ServiceError(std::string(kInvalidStockQuantity));
  // Negatives are refused with kInvalidStockQuantity before the integer check, whatever the unit.
  if (is_unit_product(unit) && !quantity.is_integer()) {
    throw core::ServiceError(std::string(kUnitQuantityMustBeInteger));
  }
}

std::optional<StockProduct> load_stock_product(db::Session& session, std::int64_t product_id) {
  auto row = session.query_one("SELECT id, unit, controls_expiration FROM products WHERE id = ?", {product_id});
  if (!row) return std::nullopt;
  return StockProduct{row->get_int("id"), row->get_text("unit"), row->get_bool("controls_expiration")};
}

std::int64_t ensure_stock_row(db::Session& session, std::int64_t product_id, std::int64_t store_id) {
  constexpr const char* kFind = "SELECT id FROM inventory WHERE product_id = ? AND store_id = ?";
  // Nearly always there: one read then.
  if (auto id = session.scalar_int(kFind, {product_id, store_id})) return *id;
  const core::UtcTime now = core::utc_now();
  // Another session may insert the same pair between the read and this INSERT. ON CONFLICT ignores
  // that, and the read below returns whichever row exists.
  session.execute(R"sql(
    INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at)
    VALUES (?, ?, 0, 0, ?, ?)
    ON CONFLICT (product_id, store_id) DO NOTHING)sql",
                  {product_id, store_id, now, now});
  return *session.scalar_int(kFind, {product_id, store_id});
}

std::optional<core::Decimal> change_stock(db::Session& session, std::int64_t stock_row_id,
                                          const core::Decimal& change, std::string_view unit) {
  // Found by row id; empty when the row is absent or the change would take it below zero.
  return compare_and_add(session, "inventory", "id = ?", {stock_row_id}, change, unit);
}

std::optional<core::Decimal> change_product_stock(db::Session& session, std::int64_t product_id,
                                                  std::int64_t store_id, const core::Decimal& change,
                                                  std::string_view unit) {
  // Found by product and store. A missing row is not created here; ensure_stock_row does that.
  return compare_and_add(session, "inventory", "product_id = ? AND store_id = ?", {product_id, store_id}, change,
                         unit);
}

std::int64_t ensure_lot(db::Session& session, std::int64_t product_id, std::int64_t store_id,
                        core::Date expiration_date, const std::string& batch_number, std::string_view unit,
                        const core::Decimal& initial) {
  // initial is quantized and validated even when the lot already exists. In that case the INSERT
  // does nothing and the stored quantity is kept.
  const core::Decimal quantity = quantize_quantity(initial);
  validate_stock_quantity(quantity, unit);
  const core::UtcTime now = core::utc_now();
  try {
    session.execute(R"sql(
      INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, quantity,
                                         created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?)
      ON CONFLICT (product_id, store_id, expiration_date, batch_number) DO NOTHING)sql",
                    {product_id, store_id, expiration_date, batch_number, quantity, now, now});
  } catch (const db::DatabaseError& error) {
    rethrow_refusal(error);
  }
  // Read back by the lot's unique key, whether it was just inserted or already there.
  return *session.scalar_int(
      "SELECT id FROM inventory_expirations WHERE product_id = ? AND store_id = ? AND expiration_date = ? "
      "AND batch_number = ?",
      {product_id, store_id, expiration_date, batch_number});
}

std::optional<core::Decimal> change_lot(db::Session& session, std::int64_t lot_id, const core::Decimal& change,
                                        std::string_view unit) {
  return compare_and_add(session, "inventory_expirations", "id = ?", {lot_id}, change, unit);
}

std::int64_t normalize_product_stock(db::Session& session, const StockProduct& product, std::string_view reason) {
  ProductStock stock;
  // Rows and lots are read in id order, so the writes that follow happen in id order too.
  for (const db::Row& row : session.query(
           "SELECT id, store_id, quantity, reserved_quantity FROM inventory WHERE product_id = ? ORDER BY id",
           {product.id})) {
    stock.rows.push_back(stock_state(row));
  }
  for (const db::Row& row : session.query(
           "SELECT id, store_id, expiration_date, quantity FROM inventory_expirations WHERE product_id = ? "
           "ORDER BY id",
           {product.id})) {
    stock.lots.push_back(lot_state(row));
  }
  // Returns 0 without writing when every row and lot is already in form.
  if (!needs_normalization(product, stock)) return 0;
  return apply_normalization(session, product, stock, reason);
}

std::int64_t repair_existing_stock(db::Session& session) {
  // Three reads for the whole store; only products with something to mend
  // are written.
  std::map<std::int64_t, ProductStock> by_product;
  for (const db::Row& row : session.query(
           "SELECT id, product_id, store_id, quantity, reserved_quantity FROM inventory ORDER BY id")) {
    by_product[row.get_int("product_id")].rows.push_back(stock_state(row));
  }
  for (const db::Row& row : session.query(
           "SELECT id, product_id, store_id, expiration_date, quantity FROM inventory_expirations ORDER BY id")) {
    by_product[row.get_int("product_id")].lots.push_back(lot_state(row));
  }
  if (by_product.empty()) return 0;
  std::unordered_map<std::int64_t, std::string> units;
  units.reserve(by_product.size());
  // Units for all products come from one query. Stock of a product with no products row is skipped
  // below.
  for (const db::Row& row : session.query("SELECT id, unit FROM products")) {
    units.emplace(row.get_int(0), row.get_text(1));
  }
  std::int64_t changed = 0;
  for (const auto& [product_id, stock] : by_product) {
    auto unit = units.find(product_id);
    if (unit == units.end()) continue;
    // Normalization uses only the id and unit, so controls_expiration is given as false.
    const StockProduct product{product_id, unit->second, false};
    if (!needs_normalization(product, stock)) continue;
    // Products are processed in ascending id order from the map, each with the fixed repair
    // reason.
    changed += apply_normalization(session, product, stock, kStockRepairReason);
  }
  return changed;
}

}  // namespace tikro::services
