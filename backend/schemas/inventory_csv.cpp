#include "backend/schemas/inventory_csv.hpp"

namespace tikro::api {

const RecordSchema kInventoryCsvImport{"InventoryCsvImport",
                                       {
                                           int_field("store_id"),
                                           array_field("rows", object_field("row")),
                                           string_field("filename").nullable().optional(),
                                           bool_field("dry_run").optional(false),
                                       }};

services::InventoryCsvImport inventory_csv_import(const Record& record) {
  services::InventoryCsvImport sheet;
  sheet.store_id = record.integer("store_id");
  sheet.filename = record.optional_string("filename");
  sheet.dry_run = record.boolean("dry_run");
  const nlohmann::json& rows = record.value("rows");
  sheet.rows.reserve(rows.size());
  std::vector<ValidationIssue> issues;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    services::SheetRow row;
    row.reserve(rows[i].size());
    for (const auto& [column, value] : rows[i].items()) {
      if (!value.is_string()) {
        issues.push_back({"string_type", {"body", "rows", i, column}, "Input should be a valid string", value, nullptr});
        continue;
      }
      row.emplace_back(column, value.get<std::string>());
    }
    sheet.rows.push_back(std::move(row));
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return sheet;
}

nlohmann::json inventory_csv_import_result(const services::InventoryCsvImportResult& result) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : result.rows) {
    rows.push_back({{"line", row.line},
                    {"sku", row.sku.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.sku)},
                    {"name", row.name},
                    {"action", row.creates ? "create" : "update"}});
  }
  nlohmann::json refused = nlohmann::json::array();
  for (const auto& row : result.refused) refused.push_back({{"line", row.line}, {"reason", row.reason}});
  return {{"ok", true},
          {"dry_run", result.dry_run},
          {"rows", std::move(rows)},
          {"refused", std::move(refused)},
          {"created", result.created},
          {"updated", result.updated},
          {"inventory_overwritten", result.inventory_overwritten},
          {"lots_overwritten", result.lots_overwritten},
          {"skipped", result.skipped},
          {"message", result.message}};
}

nlohmann::json inventory_csv_export_read(const services::InventoryCsvExport& exported) {
  return {{"ok", true},
          {"message", services::kInventoryExportedMessage},
          {"path", exported.path.string()},
          {"folder", exported.folder.string()},
          {"filename", exported.filename}};
}

}  // namespace tikro::api
