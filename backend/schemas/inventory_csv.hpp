#pragma once
// Records of the inventory spreadsheet endpoints.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/inventory_csv.hpp"

namespace tikro::api {

// InventoryCsvImport: store_id, rows (objects whose values are texts),
// filename (text or null), dry_run (default false: a preview keeps nothing).
extern const RecordSchema kInventoryCsvImport;

// The checked record as the service's input; a row value that is not a text
// raises the standard 422 problem at ["body", "rows", index, column].
services::InventoryCsvImport inventory_csv_import(const Record& record);

// InventoryCsvImportResult (with each row's action, "create" or "update",
// and the refused rows with their reasons), and the answer of an export.
nlohmann::json inventory_csv_import_result(const services::InventoryCsvImportResult& result);
nlohmann::json inventory_csv_export_read(const services::InventoryCsvExport& exported);

}  // namespace tikro::api
