/*
 * Changes and reads the stock of a product in a store across three tables: the inventory row, the
 * expiration lots (inventory_expirations) and the movement journal. adjust, update_lot and
 * allocate_lot run in their own unit of work and commit there. consume, consume_fefo, restore and
 * reverse_movements never commit and join the caller's work. Stock changes go through the stock
 * rules (ensure_stock_row, change_stock, ensure_lot, change_lot); a false answer becomes a
 * refusal. adjust and restore queue their movement for synchronisation with commit=false, so the
 * sync item lands in the same transaction.
 */
#include "backend/services/inventory_service.hpp"

#include <algorithm>
#include <tuple>

#include "backend/core/error.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/database_error.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/unit_of_work.hpp"
#include "backend/services/store_reference.hpp"
#include "backend/services/sync_service.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// inventory_from_row reads by column name, so this list needs only to name every column it reads.
constexpr std::string_view kInventoryColumns =
    "id, product_id, store_id, quantity, reserved_quantity, created_at, updated_at";
// Read by name in lot_from_row, like the inventory columns.
constexpr std::string_view kLotColumns =
    "id, product_id, store_id, expiration_date, batch_number, quantity, created_at, updated_at";

// Built in InventoryRow member order; both quantities are read at kQuantityScale.
InventoryRow inventory_from_row(const db::Row& row) {
  return {row.get_int("id"),
          row.get_int("product_id"),
          row.get_int("store_id"),
          row.get_decimal("quantity", kQuantityScale),
          row.get_decimal("reserved_quantity", kQuantityScale),
          row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

// batch_number is read as plain text, so stored lots carry "" for no batch; trimmed_batch and
// restore's value_or("") keep to that.
ExpirationLot lot_from_row(const db::Row& row) {
  return {row.get_int("id"),
          row.get_int("product_id"),
          row.get_int("store_id"),
          row.get_date("expiration_date"),
          row.get_text("batch_number"),
          row.get_decimal("quantity", kQuantityScale),
          row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

// Date, then batch number in binary order (so "" comes first), then id: the
// same on every store engine whatever its collation.
void sort_lots(std::vector<ExpirationLot>& lots) {
  // Example: two lots with the same date and batches "A" and "" sort "" first; equal date and
  // batch fall back to id. This is the order take_from_lots uses to empty lots.
  std::sort(lots.begin(), lots.end(), [](const ExpirationLot& a, const ExpirationLot& b) {
    return std::tie(a.expiration_date, a.batch_number, a.id) < std::tie(b.expiration_date, b.batch_number, b.id);
  });
}

// A listed type makes adjust negate the quantity; any other type adds stock.
bool is_outgoing(std::string_view movement_type) {
  return std::find(std::begin(kOutgoingMovementTypes), std::end(kOutgoingMovementTypes), movement_type) !=
         std::end(kOutgoingMovementTypes);
}

// Turns a missing product into a refusal, so callers always get a product back.
StockProduct require_product(db::Session& session, std::int64_t product_id) {
  auto product = load_stock_product(session, product_id);
  if (!product) refuse(kProductNotFoundCode);
  return *product;
}

// Absent gives "", and " L1 " gives "L1", so lot lookups by batch compare equal values.
std::string trimmed_batch(const std::optional<std::string>& batch_number) {
  return batch_number ? core::strip_whitespace(*batch_number) : std::string();
}

}  // namespace

// Dereferences the query result: the id must name an existing row, as the ids from
// ensure_stock_row do.
InventoryRow InventoryService::load_inventory(std::int64_t row_id) {
  return inventory_from_row(
      *session_.query_one("SELECT " + std::string(kInventoryColumns) + " FROM inventory WHERE id = ?", {row_id}));
}

ExpirationLot InventoryService::load_lot(std::int64_t lot_id) {
  return lot_from_row(*session_.query_one(
      "SELECT " + std::string(kLotColumns) + " FROM inventory_expirations WHERE id = ?", {lot_id}));
}

// ensure_stock_row yields the row's id, making the row when it is missing; the full row is then
// read back.
InventoryRow InventoryService::get_or_create_inventory(std::int64_t product_id, std::int64_t store_id) {
  return load_inventory(ensure_stock_row(session_, product_id, store_id));
}

InventoryRow InventoryService::adjust(const InventoryAdjustment& adjustment, std::optional<std::int64_t> user_id) {
  return own_unit_of_work(session_, [&] {
    const StockProduct product = require_product(session_, adjustment.product_id);
    require_store(session_, adjustment.store_id);
    // Checked before any write, so nothing needs undoing.
    if (product.controls_expiration && !adjustment.expiration_date) refuse(kExpirationRequired);
    std::optional<std::string> batch;
    // Products without expiration control keep no batch, and their movement records none.
    if (product.controls_expiration) batch = trimmed_batch(adjustment.batch_number);

    // The row exists before the change, so a first change of a new product still has a row to
    // change.
    const std::int64_t row_id = ensure_stock_row(session_, product.id, adjustment.store_id);
    const core::Decimal quantity = quantize_quantity(adjustment.quantity);
    validate_stock_quantity(quantity, product.unit);
    // Example: an outgoing type with quantity 3 gives -3; with 2 in stock, change_stock answers
    // false and the adjustment is refused.
    const core::Decimal change = is_outgoing(adjustment.movement_type) ? -quantity : quantity;
    if (!change_stock(session_, row_id, change, product.unit)) refuse(kInsufficientStock);
    if (product.controls_expiration) {
      const std::int64_t lot_id = ensure_lot(session_, product.id, adjustment.store_id,
                                             *adjustment.expiration_date, *batch, product.unit);
      // The lot takes the same signed change as the stock row, so lot totals follow stock for
      // controlled products.
      if (!change_lot(session_, lot_id, change, product.unit)) refuse(kInsufficientExpirationStock);
    }
    // The movement stores the quantized signed change and the trimmed batch, while the audit below
    // records the quantity and batch number as they were given.
    const std::int64_t movement_id = add_movement(session_, {.product_id = product.id,
                                                             .store_id = adjustment.store_id,
                                                             .sale_id = std::nullopt,
                                                             .movement_type = adjustment.movement_type,
                                                             .quantity = change,
                                                             .expiration_date = adjustment.expiration_date,
                                                             .batch_number = batch,
                                                             .reason = adjustment.reason});
    // Reloads the movement just written and sends it to the sync queue inside this unit of work.
    queue(movement_id);
    add_audit(session_, "inventory.adjust", "product", product.id, user_id, adjustment.store_id,
              {{"type", adjustment.movement_type},
               {"quantity", adjustment.quantity.to_string()},
               {"expiration_date", adjustment.expiration_date
                                       ? nlohmann::json(core::format_date(*adjustment.expiration_date))
                                       : nlohmann::json()},
               {"batch_number", adjustment.batch_number ? nlohmann::json(*adjustment.batch_number)
                                                        : nlohmann::json()}});
    // Read before the commit: once the change is kept nothing can fail.
    InventoryRow row = load_inventory(row_id);
    // The commit is the last step, so a refusal anywhere above leaves nothing written by this
    // adjustment.
    session_.commit();
    return row;
  });
}

std::vector<std::int64_t> InventoryService::consume(std::int64_t product_id, std::int64_t store_id,
                                                    const core::Decimal& quantity,
                                                    std::optional<std::int64_t> sale_id, std::string_view reason) {
  // Loads the product (refusing when it is missing) and uses the overload that takes it.
  return consume(require_product(session_, product_id), store_id, quantity, sale_id, reason);
}

// Takes sold stock without committing. It validates the quantity, lowers the stock row, then
// either takes from lots in expiration order or writes one "sale" movement. It returns the
// movement ids and queues none of them for sync.
std::vector<std::int64_t> InventoryService::consume(const StockProduct& product, std::int64_t store_id,
                                                    const core::Decimal& quantity,
                                                    std::optional<std::int64_t> sale_id, std::string_view reason) {
  const std::int64_t product_id = product.id;
  const core::Decimal taken = quantize_quantity(quantity);
  validate_stock_quantity(taken, product.unit);
  // Zero or negative quantities are refused, including any that become zero once quantized.
  if (taken.sign() <= 0) refuse(kInvalidStockQuantity);
  // One statement when the stock row is there and holds enough; else the
  // row is made (at 0) as for any other change, and the answer is the same.
  if (!change_product_stock(session_, product_id, store_id, -taken, product.unit)) {
    // Fallback when the single statement changed nothing: the row is made if missing and the
    // change retried, so a truly short stock still answers kInsufficientStock.
    const std::int64_t row_id = ensure_stock_row(session_, product_id, store_id);
    if (!change_stock(session_, row_id, -taken, product.unit)) refuse(kInsufficientStock);
  }
  // The stock row was already lowered above, so a refusal from the lots leaves undoing it to the
  // caller's unit of work.
  if (product.controls_expiration) return take_from_lots(product, store_id, taken, sale_id, reason);
  return {add_movement(session_, {.product_id = product_id,
                                  .store_id = store_id,
                                  .sale_id = sale_id,
                                  .movement_type = "sale",
                                  .quantity = -taken,
                                  .expiration_date = std::nullopt,
                                  .batch_number = std::nullopt,
                                  .reason = std::string(reason)})};
}

std::vector<std::int64_t> InventoryService::consume_fefo(std::int64_t product_id, std::int64_t store_id,
                                                         const core::Decimal& quantity,
                                                         std::optional<std::int64_t> sale_id,
                                                         std::string_view reason) {
  // Unlike consume, this leaves the stock row untouched and does not validate the quantity; zero
  // or a negative quantity takes nothing and returns no ids.
  return take_from_lots(require_product(session_, product_id), store_id, quantity, sale_id, reason);
}

// Takes the quantity from the store's lots that hold stock, earliest expiration first, writing one
// "sale" movement per lot touched. Example: lots of 2 and 5, earliest first, and a request of 3
// take 2 then 1, giving movements -2 and -1.
std::vector<std::int64_t> InventoryService::take_from_lots(const StockProduct& product, std::int64_t store_id,
                                                           const core::Decimal& quantity,
                                                           std::optional<std::int64_t> sale_id,
                                                           std::string_view reason) {
  const std::int64_t product_id = product.id;
  std::vector<ExpirationLot> lots;
  for (const db::Row& row : session_.query("SELECT " + std::string(kLotColumns) +
                                               " FROM inventory_expirations"
                                               " WHERE product_id = ? AND store_id = ? AND quantity > 0",
                                           {product_id, store_id})) {
    lots.push_back(lot_from_row(row));
  }
  sort_lots(lots);
  std::vector<std::int64_t> movements;
  core::Decimal remaining = quantize_quantity(quantity);
  for (const ExpirationLot& lot : lots) {
    if (remaining.sign() <= 0) break;
    const core::Decimal taken = std::min(lot.quantity, remaining);
    // change_lot checks the lot's stock again at write time, so a lot lowered by another writer
    // since the read is refused rather than driven below its rules.
    if (!change_lot(session_, lot.id, -taken, product.unit)) refuse(kInsufficientExpirationStock);
    movements.push_back(add_movement(session_, {.product_id = product_id,
                                                .store_id = store_id,
                                                .sale_id = sale_id,
                                                .movement_type = "sale",
                                                .quantity = -taken,
                                                .expiration_date = lot.expiration_date,
                                                .batch_number = lot.batch_number,
                                                .reason = std::string(reason)}));
    remaining -= taken;
  }
  // Lots together held less than asked: refused, with the lots already lowered left to the
  // caller's rollback.
  if (remaining.sign() > 0) refuse(kInsufficientExpirationStock);
  return movements;
}

// Puts stock back without committing. It raises the stock row, and also a lot when a date is
// given, whatever the product's expiration setting; then it writes a "return" movement and queues
// it. The lot uses "" for an absent batch, while the movement keeps the batch exactly as passed.
void InventoryService::restore(std::int64_t product_id, std::int64_t store_id, const core::Decimal& quantity,
                               std::optional<core::Date> expiration_date, std::optional<std::string> batch_number,
                               std::string_view reason, std::optional<std::int64_t> sale_id) {
  const StockProduct product = require_product(session_, product_id);
  const core::Decimal given = quantize_quantity(quantity);
  const std::int64_t row_id = ensure_stock_row(session_, product_id, store_id);
  if (!change_stock(session_, row_id, given, product.unit)) refuse(kInsufficientStock);
  if (expiration_date) {
    const std::int64_t lot_id =
        ensure_lot(session_, product_id, store_id, *expiration_date, batch_number.value_or(""), product.unit);
    if (!change_lot(session_, lot_id, given, product.unit)) refuse(kInsufficientExpirationStock);
  }
  queue(add_movement(session_, {.product_id = product_id,
                                .store_id = store_id,
                                .sale_id = sale_id,
                                .movement_type = "return",
                                .quantity = given,
                                .expiration_date = expiration_date,
                                .batch_number = batch_number,
                                .reason = std::string(reason)}));
}

// Dereferences the loaded movement: it is meant for ids just written in this session.
void InventoryService::queue(std::int64_t movement_id) { enqueue_movement(*load_movement(session_, movement_id)); }

// commit=false keeps the sync item inside the caller's transaction, so it is kept or dropped
// together with the movement.
void InventoryService::enqueue_movement(const InventoryMovement& movement) {
  SyncService(session_).enqueue(inventory_movement_sync_item({.movement_id = movement.id,
                                                              .product_id = movement.product_id,
                                                              .store_id = movement.store_id,
                                                              .movement_type = movement.movement_type,
                                                              .quantity = movement.quantity,
                                                              .expiration_date = movement.expiration_date,
                                                              .batch_number = movement.batch_number}),
                                /*commit=*/false);
}

// Undoes outgoing movements one by one by restoring their quantity to the same lot and sale as a
// "return". Example: a movement of -2 dated with batch "B" puts 2 back into that lot. A refusal
// part way leaves earlier entries written, for the caller to keep or roll back.
void InventoryService::reverse_movements(const std::vector<std::int64_t>& movement_ids, std::int64_t store_id,
                                         std::string_view reason) {
  for (std::int64_t movement_id : movement_ids) {
    auto movement = load_movement(session_, movement_id);
    // Only an existing movement of this store that took stock out (negative quantity) can be
    // reversed.
    if (!movement || movement->store_id != store_id || movement->quantity.sign() >= 0) {
      refuse(kInvalidInventoryReversal);
    }
    // The record and its check are one statement, so two reversals of one
    // movement cannot both pass on any engine.
    const std::int64_t recorded = session_.execute(
        "INSERT INTO inventory_reversals (movement_id) VALUES (?) ON CONFLICT (movement_id) DO NOTHING",
        {movement_id});
    // No row inserted means a reversal of this movement was already recorded.
    if (recorded == 0) refuse(kInventoryAlreadyReversed);
    restore(movement->product_id, store_id, -movement->quantity, movement->expiration_date, movement->batch_number,
            reason, movement->sale_id);
  }
}

// Lots with stock that expire on or before today plus `days`. Example: with days 7, lots up to a
// week ahead are listed; a lot dated today is "near_expiration", and one dated earlier is
// "expired".
std::vector<ExpirationAlert> InventoryService::expiration_alerts(std::int64_t store_id, std::int64_t days) {
  const core::Date today = core::local_today();
  // Dates come from the local calendar, the same kind of value stored as expiration_date.
  const core::Date last = core::Date(std::chrono::sys_days(today) + std::chrono::days(days));
  std::vector<ExpirationLot> lots;
  for (const db::Row& row : session_.query("SELECT " + std::string(kLotColumns) +
                                               " FROM inventory_expirations"
                                               " WHERE store_id = ? AND quantity > 0 AND expiration_date <= ?",
                                           {store_id, last})) {
    lots.push_back(lot_from_row(row));
  }
  sort_lots(lots);
  std::vector<ExpirationAlert> alerts;
  alerts.reserve(lots.size());
  for (const ExpirationLot& lot : lots) {
    alerts.push_back({lot.product_id, lot.store_id, lot.expiration_date, lot.batch_number, lot.quantity,
                      lot.expiration_date < today ? "expired" : "near_expiration"});
  }
  return alerts;
}

std::vector<InventoryRow> InventoryService::list_inventory(std::optional<std::int64_t> store_id) {
  // Without a store, rows of every store are returned, ordered by product, then id.
  std::vector<db::Row> rows =
      store_id ? session_.query("SELECT " + std::string(kInventoryColumns) +
                                    " FROM inventory WHERE store_id = ? ORDER BY product_id, id",
                                {*store_id})
               : session_.query("SELECT " + std::string(kInventoryColumns) + " FROM inventory ORDER BY product_id, id");
  std::vector<InventoryRow> result;
  result.reserve(rows.size());
  for (const db::Row& row : rows) result.push_back(inventory_from_row(row));
  return result;
}

std::vector<ExpirationLot> InventoryService::list_lots(std::int64_t store_id,
                                                       std::optional<std::int64_t> product_id) {
  // Includes lots at zero quantity, unlike the alert and FEFO queries; the order comes from
  // sort_lots, not SQL.
  std::vector<db::Row> rows =
      product_id ? session_.query("SELECT " + std::string(kLotColumns) +
                                      " FROM inventory_expirations WHERE store_id = ? AND product_id = ?",
                                  {store_id, *product_id})
                 : session_.query("SELECT " + std::string(kLotColumns) +
                                      " FROM inventory_expirations WHERE store_id = ?",
                                  {store_id});
  std::vector<ExpirationLot> lots;
  lots.reserve(rows.size());
  for (const db::Row& row : rows) lots.push_back(lot_from_row(row));
  sort_lots(lots);
  return lots;
}

// Changes a lot's date and batch but not its quantity, inside its own unit of work. The lot must
// belong to the store. The new date and batch may not match another lot of the product in that
// store; the lot's own id is excluded, so keeping its current values passes.
ExpirationLot InventoryService::update_lot(std::int64_t lot_id, std::int64_t store_id, core::Date expiration_date,
                                           const std::optional<std::string>& batch_number,
                                           std::optional<std::int64_t> user_id) {
  return own_unit_of_work(session_, [&] {
    auto found = session_.query_one(
        "SELECT " + std::string(kLotColumns) + " FROM inventory_expirations WHERE id = ? AND store_id = ?",
        {lot_id, store_id});
    if (!found) refuse(kExpirationNotFound);
    const ExpirationLot lot = lot_from_row(*found);
    const std::string batch = trimmed_batch(batch_number);
    const auto taken = [&] {
      return session_
          .query_one(
              "SELECT id FROM inventory_expirations WHERE product_id = ? AND store_id = ? AND expiration_date = ? "
              "AND batch_number = ? AND id <> ?",
              {lot.product_id, lot.store_id, expiration_date, batch, lot.id})
          .has_value();
    };
    // Answers the common case with a readable refusal before attempting the write.
    if (taken()) refuse(kExpirationBatchAlreadyExists);
    add_audit(session_, "inventory.lot.update", "product", lot.product_id, user_id, lot.store_id,
              {{"previous",
                {{"expiration_date", core::format_date(lot.expiration_date)}, {"batch_number", lot.batch_number}}},
               {"expiration_date", core::format_date(expiration_date)},
               {"batch_number", batch}});
    // A lot written by another writer since the check breaks the unique
    // rule: the same answer as the check.
    db::Savepoint savepoint = session_.savepoint();
    // The savepoint lets a failed UPDATE be undone alone, so the refusal below comes from a
    // session still usable.
    try {
      session_.execute(
          "UPDATE inventory_expirations SET expiration_date = ?, batch_number = ?, updated_at = ? WHERE id = ?",
          {expiration_date, batch, core::utc_now(), lot.id});
    } catch (const db::DatabaseError& error) {
      // Only a broken constraint maps to the refusal; every other database error is rethrown
      // unchanged.
      if (error.kind() != db::DatabaseErrorKind::kConstraint) throw;
      savepoint.rollback();
      refuse(kExpirationBatchAlreadyExists);
    }
    // Reached only when the UPDATE succeeded; the reload below then shows the new values.
    savepoint.release();
    ExpirationLot updated = load_lot(lot.id);
    session_.commit();
    return updated;
  });
}

// Places stock not yet assigned to any lot into a lot, in its own unit of work. The stock row is
// left as it is and no movement is written; only the lot and an audit record change.
ExpirationLot InventoryService::allocate_lot(std::int64_t product_id, std::int64_t store_id,
                                             core::Date expiration_date,
                                             const std::optional<std::string>& batch_number,
                                             const core::Decimal& quantity, std::optional<std::int64_t> user_id) {
  return own_unit_of_work(session_, [&] {
    require_store(session_, store_id);
    // Holds the stock row against other writers until the commit (a row lock
    // where the engine has them; SQLite's write lock is already held), so the
    // unassigned stock cannot be placed twice.
    session_.execute("UPDATE inventory SET quantity = quantity WHERE product_id = ? AND store_id = ?",
                     {product_id, store_id});
    auto stock = session_.query_one(
        "SELECT " + std::string(kInventoryColumns) + " FROM inventory WHERE product_id = ? AND store_id = ?",
        {product_id, store_id});
    // Unlike adjust, no stock row is made here: without one there is nothing to place.
    if (!stock) refuse(kInventoryNotFound);
    const InventoryRow row = inventory_from_row(*stock);
    const StockProduct product = require_product(session_, product_id);
    const core::Decimal placed = quantize_quantity(quantity);
    validate_stock_quantity(placed, product.unit);
    core::Decimal in_lots;
    for (const db::Row& lot : session_.query(
             "SELECT quantity FROM inventory_expirations WHERE product_id = ? AND store_id = ?",
             {product_id, store_id})) {
      // Sums every lot, including those at zero, by reading the single selected column by index.
      in_lots += lot.get_decimal(0, kQuantityScale);
    }
    // Example: stock 10 and lots of 4 and 3 leave 3 unassigned; placing 3 passes, while 3.5 is
    // refused.
    if (placed > row.quantity - in_lots) refuse(kInsufficientUnassignedStock);
    const std::string batch = trimmed_batch(batch_number);
    // ensure_lot gives the existing lot for this date and trimmed batch or a new one; change_lot
    // then adds the placed quantity.
    const std::int64_t lot_id = ensure_lot(session_, product_id, store_id, expiration_date, batch, product.unit);
    if (!change_lot(session_, lot_id, placed, product.unit)) refuse(kInsufficientExpirationStock);
    add_audit(session_, "inventory.lot.allocate", "product", product_id, user_id, store_id,
              {{"expiration_date", core::format_date(expiration_date)},
               {"batch_number", batch},
               {"quantity", placed.to_string()}});
    ExpirationLot lot = load_lot(lot_id);
    session_.commit();
    return lot;
  });
}

}  // namespace tikro::services
