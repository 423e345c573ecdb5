#pragma once
// The local outbox of records meant for the maker's cloud (sync_queue).
// Sales and stock movements queue their item in the same session as the
// change itself, without committing, so that the change and its item are
// kept or rolled back together. Items are born "pending" and become
// "synced" only through mark_synced; nothing deletes them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kSyncPending = "pending";
inline constexpr std::string_view kSyncSynced = "synced";

// An item to queue.
struct SyncQueueCreate {
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  nlohmann::json payload = nlohmann::json::object();  // a JSON object (decimals may be marked)
};

// A stored item.
struct SyncQueueItem {
  std::int64_t id = 0;
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  nlohmann::json payload;
  std::string status;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

// What the sales engine knows of a new sale.
struct SaleSyncFacts {
  std::int64_t sale_id = 0;
  std::string local_uuid;
  std::int64_t store_id = 0;
  core::Decimal total;
};

// What the inventory service knows of a new stock movement.
struct InventoryMovementSyncFacts {
  std::int64_t movement_id = 0;
  std::int64_t product_id = 0;
  std::int64_t store_id = 0;
  std::string movement_type;
  core::Decimal quantity;  // signed as stored
  std::optional<core::Date> expiration_date;
  std::optional<std::string> batch_number;
};

// Entity "sale", id the sale's local_uuid, operation "create"; payload
// sale_id, local_uuid, store_id and total as decimal text.
SyncQueueCreate sale_sync_item(const SaleSyncFacts& sale);
// Entity "inventory_movement", id the movement's id as text, operation
// "create"; payload product_id, store_id, movement_type, quantity as decimal
// text, expiration_date as "YYYY-MM-DD" or null, batch_number or null.
SyncQueueCreate inventory_movement_sync_item(const InventoryMovementSyncFacts& movement);

// Whether an item's payload names a store (an integer `store_id`) other
// than `store_id`; an item that names none belongs to every store.
bool sync_item_of_other_store(const nlohmann::json& payload, std::int64_t store_id);

class SyncService {
 public:
  // With `store_id`, the service acts for that store: items whose payload
  // names another store are not listed, not found and not queued
  // (kStoreNotAuthorizedCode). Without, every item.
  explicit SyncService(db::Session& session, std::optional<std::int64_t> store_id = std::nullopt)
      : session_(session), store_id_(store_id) {}

  // Inserts the item as "pending". With `commit` the session is committed
  // (and so is whatever else the caller left pending in it); without, the
  // row only joins the caller's transaction. Returns the row as stored.
  SyncQueueItem enqueue(const SyncQueueCreate& item, bool commit = true);
  // Inserts the item as "pending" in the caller's transaction and gives its
  // id, without reading it back.
  std::int64_t enqueue_pending(const SyncQueueCreate& item);
  // Pending items, oldest first (by created_at, then id), at most `limit`.
  std::vector<SyncQueueItem> pending(std::int64_t limit = 100);
  // Marks the item "synced" and clears its last error, then commits; nothing
  // when there is no such item.
  std::optional<SyncQueueItem> mark_synced(std::int64_t item_id);

 private:
  std::optional<SyncQueueItem> load(std::int64_t item_id);
  bool foreign(const nlohmann::json& payload) const;

  db::Session& session_;
  std::optional<std::int64_t> store_id_;
};

}  // namespace tikro::services
