#pragma once
// Request and response records of the sync outbox API.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/sync_service.hpp"

namespace tikro::schemas {

// SyncQueueCreate: entity_type, entity_id, operation (texts within their
// columns' lengths) and payload (a JSON object), all required.
extern const std::shared_ptr<const RecordSchema> kSyncQueueCreate;
// SyncPushRequest: store_id (integer), items (list of SyncQueueCreate).
extern const RecordSchema kSyncPushRequest;
// SyncPullRequest: store_id (integer), last_sync_token (text or null).
extern const RecordSchema kSyncPullRequest;
// Query of the pending list: limit (integer, default 100).
extern const RecordSchema kSyncPendingQuery;

services::SyncQueueCreate sync_queue_create(const Record& record);

// SyncQueueRead: id, entity_type, entity_id, operation, payload, status,
// attempts, last_error, created_at, updated_at (ISO texts).
nlohmann::json sync_queue_read(const services::SyncQueueItem& item);

}  // namespace tikro::schemas
