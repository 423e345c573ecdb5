#pragma once
// Request and response records of the inventory API. Quantities are answered
// as text with three decimals, dates as "YYYY-MM-DD", times as ISO text.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/inventory_service.hpp"

namespace tikro::schemas {

// InventoryAdjustment: product_id, store_id, quantity (> 0, at most three
// decimals), movement_type (one of the seven, default "entry"), reason,
// expiration_date and batch_number (or null).
extern const RecordSchema kInventoryAdjustment;
// ExpirationStockUpdate: expiration_date (required), batch_number (or null).
extern const RecordSchema kExpirationStockUpdate;
// ExpirationStockAllocate: product_id, store_id, expiration_date, batch_number
// (or null), quantity (> 0, at most three decimals).
extern const RecordSchema kExpirationStockAllocate;
// Queries: store_id optional (list), store_id required with product_id
// optional (lots), store_id (lot correction), store_id and days 0 to 365,
// default 30 (alerts).
extern const RecordSchema kInventoryListQuery;
extern const RecordSchema kExpirationListQuery;
extern const RecordSchema kExpirationStoreQuery;
extern const RecordSchema kExpirationAlertsQuery;

services::InventoryAdjustment inventory_adjustment(const Record& record);

// InventoryRead, ExpirationStockRead, ExpirationAlertRead.
nlohmann::json inventory_read(const services::InventoryRow& row);
nlohmann::json expiration_stock_read(const services::ExpirationLot& lot);
nlohmann::json expiration_alert_read(const services::ExpirationAlert& alert);

}  // namespace tikro::schemas
