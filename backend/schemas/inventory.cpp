/*
 * Defines the inventory and expiration-lot request rules, maps an adjustment request into
 * services::InventoryAdjustment, and writes inventory rows, lots and expiration alerts as JSON.
 * Stock quantities are checked with three decimals and written through quantity_text, while dates
 * are read with record_date and written with core::format_date. The adjustment movement types come
 * from the service's own list, so the schema accepts exactly the set the stock rules define.
 */
#include "backend/schemas/inventory.hpp"

#include <stdexcept>

#include "backend/schemas/field_values.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::schemas {
namespace {

// Zero and negative quantities are refused, with at most three decimals and 14 digits in all.
FieldRule stock_quantity_field(std::string name) {
  return decimal_field(std::move(name)).gt("0").decimal_places(3).max_digits(14);
}

// Copies services::kAdjustmentMovementTypes into the vector that enum_field takes, so adding a
// type to the service list widens this rule with no change here.
std::vector<std::string> movement_types() {
  return {std::begin(services::kAdjustmentMovementTypes), std::end(services::kAdjustmentMovementTypes)};
}


}  // namespace

// movement_type defaults to "entry" when left out. expiration_date and batch_number may be null,
// and inventory_adjustment reads the date only when it is not null.
const RecordSchema kInventoryAdjustment{"InventoryAdjustment",
                                        {
                                            int_field("product_id"),
                                            int_field("store_id"),
                                            stock_quantity_field("quantity"),
                                            enum_field("movement_type", movement_types()).optional("entry"),
                                            string_field("reason").nullable().optional(),
                                            date_field("expiration_date").nullable().optional(),
                                            string_field("batch_number").max_length(80).nullable().optional(),
                                        }};

// Here expiration_date is required, unlike in the adjustment.
const RecordSchema kExpirationStockUpdate{"ExpirationStockUpdate",
                                          {
                                              date_field("expiration_date"),
                                              string_field("batch_number").max_length(80).nullable().optional(),
                                          }};

// Allocating stock to a lot needs the product, store, date and a positive quantity. The batch
// number may be null.
const RecordSchema kExpirationStockAllocate{"ExpirationStockAllocate",
                                            {
                                                int_field("product_id"),
                                                int_field("store_id"),
                                                date_field("expiration_date"),
                                                string_field("batch_number").max_length(80).nullable().optional(),
                                                stock_quantity_field("quantity"),
                                            }};

const RecordSchema kInventoryListQuery{"InventoryListQuery", {int_field("store_id").nullable().optional()}};
const RecordSchema kExpirationListQuery{"ExpirationListQuery",
                                        {int_field("store_id"), int_field("product_id").nullable().optional()}};
const RecordSchema kExpirationStoreQuery{"ExpirationStoreQuery", {int_field("store_id")}};
// days runs from 0 to 365 and is 30 when left out.
const RecordSchema kExpirationAlertsQuery{"ExpirationAlertsQuery",
                                          {int_field("store_id"), int_field("days").ge("0").le("365").optional(30)}};


services::InventoryAdjustment inventory_adjustment(const Record& record) {
  services::InventoryAdjustment adjustment;
  adjustment.product_id = record.integer("product_id");
  adjustment.store_id = record.integer("store_id");
  adjustment.quantity = record.decimal("quantity");
  adjustment.movement_type = record.string("movement_type");
  adjustment.reason = record.optional_string("reason");
  // The null check comes before record_date, which throws on a value that is not a date.
  if (!record.is_null("expiration_date")) adjustment.expiration_date = record_date(record, "expiration_date");
  adjustment.batch_number = record.optional_string("batch_number");
  return adjustment;
}

// Both quantity and reserved_quantity are written as text at the quantity scale.
nlohmann::json inventory_read(const services::InventoryRow& row) {
  return {{"id", row.id},
          {"product_id", row.product_id},
          {"store_id", row.store_id},
          {"quantity", quantity_text(row.quantity)},
          {"reserved_quantity", quantity_text(row.reserved_quantity)},
          {"created_at", core::format_iso(row.created_at)},
          {"updated_at", core::format_iso(row.updated_at)}};
}

// batch_number is written directly, not through or_null.
nlohmann::json expiration_stock_read(const services::ExpirationLot& lot) {
  return {{"id", lot.id},
          {"product_id", lot.product_id},
          {"store_id", lot.store_id},
          {"expiration_date", core::format_date(lot.expiration_date)},
          {"batch_number", lot.batch_number},
          {"quantity", quantity_text(lot.quantity)},
          {"created_at", core::format_iso(lot.created_at)},
          {"updated_at", core::format_iso(lot.updated_at)}};
}

// Alerts carry no id or timestamps. status is passed through as the service set it.
nlohmann::json expiration_alert_read(const services::ExpirationAlert& alert) {
  return {{"product_id", alert.product_id},
          {"store_id", alert.store_id},
          {"expiration_date", core::format_date(alert.expiration_date)},
          {"batch_number", alert.batch_number},
          {"quantity", quantity_text(alert.quantity)},
          {"status", alert.status}};
}

}  // namespace tikro::schemas
