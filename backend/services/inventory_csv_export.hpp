#pragma once
// The inventory spreadsheet written out: the whole catalogue and a store's
// stock as a CSV file in the inventory folder. Its columns are the template
// the import (inventory_csv_import.hpp) expects.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kInventoryExportedMessage = "Inventario exportado correctamente.";

// The columns of the file, in order.
inline constexpr std::string_view kInventoryCsvFields[] = {
    "sku", "nombre", "codigo_barras", "unidad", "granel", "vence", "precio", "stock", "fecha_vencimiento", "lote",
    "sub_stock_fecha"};

struct InventoryCsvExport {
  std::filesystem::path path;    // the file written
  std::filesystem::path folder;  // the inventory folder
  std::string filename;
};

class InventoryCsvExportService {
 public:
  explicit InventoryCsvExportService(db::Session& session) : session_(session) {}

  // The file's bytes: UTF-8 with a byte-order mark, CRLF lines, values
  // quoted only when they hold a comma, a quote or a line break. Every active
  // product by name (binary order), one line per lot of the store (date,
  // then batch), or one line with empty lot columns.
  std::string export_text(std::int64_t store_id);

  // Writes export_text into the inventory folder as
  // "inventario-tikro-brio-YYYY-MM-DD--HH-MM-SS.csv" (local time), or with
  // "-02", "-03", ... before ".csv" when that name is taken. The file appears
  // complete or not at all, and never replaces another. Throws
  // std::filesystem::filesystem_error when the folder cannot be written.
  InventoryCsvExport export_csv(std::int64_t store_id);

 private:
  db::Session& session_;
};

}  // namespace tikro::services
