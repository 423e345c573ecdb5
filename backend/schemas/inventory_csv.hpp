#pragma once
// Records of the inventory spreadsheet endpoints.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/inventory_csv_import.hpp"

namespace tikro::schemas {

// InventoryCsvImport: store_id, rows (objects whose values are texts),
// filename (text or null), dry_run (default false: a preview keeps nothing).
extern const RecordSchema kInventoryCsvImport;

// The checked record as the service's input; a row value that is not a text
// raises the standard 422 problem at ["body", "rows", index, column].
services::InventoryCsvImport inventory_csv_import(const Record& record);

// The body read straight into the service's input, without a JSON tree (a
// sheet as a tree takes ten times its size, twice over while it is checked):
// nullopt unless the body is the plain form, a JSON object of store_id (a
// whole number), rows (objects of texts, each key once) and optionally
// filename (text or null) and dry_run (true or false), sent as JSON. Anything else goes through the
// record, whose answers stay the rule.
std::optional<services::InventoryCsvImport> read_plain_inventory_csv_import(std::string_view body,
                                                                            std::string_view content_type);

// InventoryCsvImportResult as JSON text (with each row's action, "create"
// or "update", and the refused rows with their reasons), and the answer of
// an export.
std::string inventory_csv_import_result_text(const services::InventoryCsvImportResult& result);
nlohmann::json inventory_csv_export_read(const services::InventoryCsvExport& exported);

}  // namespace tikro::schemas
