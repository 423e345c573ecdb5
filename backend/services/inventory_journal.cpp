/*
 * Writes and reads rows of the movement journal. add_movement inserts one row inside the caller's
 * open session without committing, and load_movement reads one row back by id into an
 * InventoryMovement, with quantities at kQuantityScale.
 */
#include "backend/services/inventory_journal.hpp"

#include "backend/services/stock_rules.hpp"

namespace tikro::services {

// Both timestamps take one clock reading, so a new row has created_at equal to updated_at. The
// quantity is quantized before binding, so the stored value matches what quantize_quantity yields.
std::int64_t add_movement(db::Session& session, const MovementCreate& movement) {
  const core::UtcTime now = core::utc_now();
  // The RETURNING clause yields the new row's id as a single integer, which scalar_int reads and
  // which is dereferenced here as the return value.
  return *session.scalar_int(R"sql(
    INSERT INTO inventory_movements (product_id, store_id, sale_id, movement_type, quantity, expiration_date,
                                     batch_number, reason, sync_status, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)
    RETURNING id)sql",
                             {movement.product_id, movement.store_id, movement.sale_id, movement.movement_type,
                              quantize_quantity(movement.quantity), movement.expiration_date,
                              movement.batch_number, movement.reason, now, now});
}

std::optional<InventoryMovement> load_movement(db::Session& session, std::int64_t movement_id) {
  auto row = session.query_one(R"sql(
    SELECT id, product_id, store_id, sale_id, movement_type, quantity, expiration_date, batch_number, reason,
           sync_status, created_at
    FROM inventory_movements WHERE id = ?)sql",
                               {movement_id});
  // An unknown id gives nothing rather than a refusal; callers decide whether that is an error.
  if (!row) return std::nullopt;
  // The values follow InventoryMovement's member order, since the struct is built by aggregate
  // initialisation.
  return InventoryMovement{row->get_int("id"),
                           row->get_int("product_id"),
                           row->get_int("store_id"),
                           row->optional_int("sale_id"),
                           row->get_text("movement_type"),
                           row->get_decimal("quantity", kQuantityScale),
                           row->optional_date("expiration_date"),
                           row->optional_text("batch_number"),
                           row->optional_text("reason"),
                           row->get_text("sync_status"),
                           row->get_datetime("created_at")};
}

}  // namespace tikro::services
