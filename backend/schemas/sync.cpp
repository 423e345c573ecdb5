/*
 * Declares the records of the sync outbox API: the push batch, the pull request and the
 * pending-list query. It also converts between those records and the service's queue types. Each
 * pushed item is checked against the shared SyncQueueCreate record. sync_queue_create copies its
 * three texts and its payload object into a service request. sync_queue_read renders a stored item
 * back to JSON, with ISO timestamps.
 */
#include "backend/schemas/sync.hpp"

namespace tikro::schemas {

const std::shared_ptr<const RecordSchema> kSyncQueueCreate = std::make_shared<const RecordSchema>(
    "SyncQueueCreate", std::vector<FieldRule>{
                           string_field("entity_type").max_length(80),
                           string_field("entity_id").max_length(80),
                           string_field("operation").max_length(40),
                           object_field("payload"),
                       });

// A push names its store and carries a list of items.
const RecordSchema kSyncPushRequest{"SyncPushRequest",
                                    {
                                        int_field("store_id"),
                                        array_field("items", object_field("item").record(kSyncQueueCreate)),
                                    }};

const RecordSchema kSyncPullRequest{"SyncPullRequest",
                                    {
                                        int_field("store_id"),
                                        string_field("last_sync_token").nullable().optional(),
                                    }};

// The limit defaults to 100 and has no declared bounds.
const RecordSchema kSyncPendingQuery{"SyncPendingQuery", {int_field("limit").optional(100)}};

services::SyncQueueCreate sync_queue_create(const Record& record) {
  // The values are passed in member order: entity_type, entity_id, operation, payload.
  return services::SyncQueueCreate{record.string("entity_type"), record.string("entity_id"),
                                   record.string("operation"), record.value("payload")};
}

nlohmann::json sync_queue_read(const services::SyncQueueItem& item) {
  // Besides the request's fields, the answer carries the outbox's own status and attempt count.
  return nlohmann::json{{"id", item.id},
                        {"entity_type", item.entity_type},
                        {"entity_id", item.entity_id},
                        {"operation", item.operation},
                        {"payload", item.payload},
                        {"status", item.status},
                        {"attempts", item.attempts},
                        {"last_error", item.last_error ? nlohmann::json(*item.last_error) : nlohmann::json()},
                        {"created_at", core::format_iso(item.created_at)},
                        {"updated_at", core::format_iso(item.updated_at)}};
}

}  // namespace tikro::schemas
