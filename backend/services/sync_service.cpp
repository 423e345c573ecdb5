/*
 * Builds the outbox items for sales and stock movements and stores, lists and marks them in the
 * sync_queue table through SyncService, which works on the caller's session. The two builders turn
 * facts into a SyncQueueCreate, writing decimals as text. enqueue_pending only inserts inside the
 * caller's transaction; enqueue also reads the row back and may commit. pending and mark_synced
 * read rows back through item_from_row. A store scope exists only in each item's payload, so every
 * scoped read must load the payload before it can check it.
 */
#include "backend/services/sync_service.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "backend/core/decimal_json.hpp"
#include "backend/core/error.hpp"
#include "backend/core/json_reader.hpp"
#include "backend/services/store_access.hpp"

namespace tikro::services {
namespace {

// Shared by load and pending, so each SELECT returns every column item_from_row reads.
constexpr std::string_view kItemColumns =
    "id, entity_type, entity_id, operation, payload, status, attempts, last_error, created_at, updated_at";

SyncQueueItem item_from_row(const db::Row& row) {
  SyncQueueItem item;
  item.id = row.get_int("id");
  item.entity_type = row.get_text("entity_type");
  item.entity_id = row.get_text("entity_id");
  item.operation = row.get_text("operation");
  // Read exactly, so decimal numbers a client queued keep their digits.
  item.payload = core::parse_json_exact(row.get_text("payload"));
  item.status = row.get_text("status");
  item.attempts = row.get_int("attempts");
  item.last_error = row.optional_text("last_error");
  item.created_at = row.get_datetime("created_at");
  item.updated_at = row.get_datetime("updated_at");
  return item;
}

}  // namespace

// The total goes out as decimal text from to_string, not as a JSON number, so its exact digits
// reach the cloud.
SyncQueueCreate sale_sync_item(const SaleSyncFacts& sale) {
  return SyncQueueCreate{"sale",
                         sale.local_uuid,
                         "create",
                         {{"sale_id", sale.sale_id},
                          {"local_uuid", sale.local_uuid},
                          {"store_id", sale.store_id},
                          {"total", sale.total.to_string()}}};
}

SyncQueueCreate inventory_movement_sync_item(const InventoryMovementSyncFacts& movement) {
  // Both optional keys start as null so they are always present in the payload; the two lines
  // below overwrite them only when a value is known.
  nlohmann::json payload{{"product_id", movement.product_id},
                         {"store_id", movement.store_id},
                         {"movement_type", movement.movement_type},
                         {"quantity", movement.quantity.to_string()},
                         {"expiration_date", nullptr},
                         {"batch_number", nullptr}};
  if (movement.expiration_date) payload["expiration_date"] = core::format_date(*movement.expiration_date);
  if (movement.batch_number) payload["batch_number"] = *movement.batch_number;
  return SyncQueueCreate{"inventory_movement", std::to_string(movement.movement_id), "create", std::move(payload)};
}

// Only an integer store_id names a store. A non-object payload, a missing key, or a store_id given
// as text or as a float names none, so the item counts as every store's. For example, store_id 7
// checked against store 3 gives true, and "7" checked against store 3 gives false.
bool sync_item_of_other_store(const nlohmann::json& payload, std::int64_t store_id) {
  if (!payload.is_object()) return false;
  auto it = payload.find("store_id");
  return it != payload.end() && it->is_number_integer() && it->get<std::int64_t>() != store_id;
}

// An unscoped service treats no payload as foreign.
bool SyncService::foreign(const nlohmann::json& payload) const {
  return store_id_ && sync_item_of_other_store(payload, *store_id_);
}

std::optional<SyncQueueItem> SyncService::load(std::int64_t item_id) {
  auto row = session_.query_one("SELECT " + std::string(kItemColumns) + " FROM sync_queue WHERE id = ?", {item_id});
  if (!row) return std::nullopt;
  return item_from_row(*row);
}

// Both checks throw before anything is written. The row starts with 0 attempts and with created_at
// equal to updated_at. Nothing is committed here.
std::int64_t SyncService::enqueue_pending(const SyncQueueCreate& item) {
  if (!item.payload.is_object()) throw std::invalid_argument("a queue item's payload must be a JSON object");
  if (foreign(item.payload)) throw core::ServiceError(std::string(kStoreNotAuthorizedCode));
  const core::UtcTime now = core::utc_now();
  return session_.insert_returning_id(R"sql(
    INSERT INTO sync_queue (entity_type, entity_id, operation, payload, status, attempts, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, 0, ?, ?))sql",
                                      {item.entity_type, item.entity_id, item.operation,
                                       core::dump_json(item.payload), kSyncPending, now, now});
}

SyncQueueItem SyncService::enqueue(const SyncQueueCreate& item, bool commit) {
  const std::int64_t id = enqueue_pending(item);
  // Read back before any commit, so that a committed enqueue leaves no new
  // transaction open in the session.
  auto stored = load(id);
  if (!stored) throw std::logic_error("a queue item just written could not be read back");
  if (commit) session_.commit();
  return *stored;
}

std::vector<SyncQueueItem> SyncService::pending(std::int64_t limit) {
  // Pages in queue order until `limit` items of the store are found: the
  // store is only known from each payload.
  std::vector<SyncQueueItem> items;
  const std::int64_t page = std::max<std::int64_t>(limit, 1);
  // For example, with limit 2 and scope store 3, the first page might be [store 5, store 3], which
  // keeps one item. That page is full, so the loop reads offset 2, which might be [no store, …].
  // That item is kept, and the loop stops at 2 items.
  for (std::int64_t offset = 0; static_cast<std::int64_t>(items.size()) < limit; offset += page) {
    auto rows = session_.query("SELECT " + std::string(kItemColumns) +
                                   " FROM sync_queue WHERE status = ? ORDER BY created_at, id LIMIT ? OFFSET ?",
                               {kSyncPending, page, offset});
    for (const auto& row : rows) {
      SyncQueueItem item = item_from_row(row);
      if (!foreign(item.payload) && static_cast<std::int64_t>(items.size()) < limit) items.push_back(std::move(item));
    }
    // A short page means the queue is exhausted. Unscoped, nothing is filtered, so the first page
    // already holds all the items it can.
    if (static_cast<std::int64_t>(rows.size()) < page || !store_id_) break;
  }
  return items;
}

std::optional<SyncQueueItem> SyncService::mark_synced(std::int64_t item_id) {
  // When scoped, a missing item and another store's item both return nothing, before any write or
  // commit.
  if (store_id_) {
    auto item = load(item_id);
    if (!item || foreign(item->payload)) return std::nullopt;
  }
  const std::int64_t changed =
      session_.execute("UPDATE sync_queue SET status = ?, last_error = NULL, updated_at = ? WHERE id = ?",
                       {kSyncSynced, core::utc_now(), item_id});
  // Zero changed rows means there is no such id, and nothing is committed. An item that is already
  // synced is updated again and returned with a new updated_at.
  if (changed == 0) return std::nullopt;
  auto stored = load(item_id);
  session_.commit();
  return stored;
}

}  // namespace tikro::services
