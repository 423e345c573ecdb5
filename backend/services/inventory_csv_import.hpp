#pragma once
// The inventory spreadsheet read back: a filled-in sheet (its rows already
// read by the POS screen, keyed by column name) brought back as products,
// list prices, stock and lots.
//
// The export's columns (inventory_csv_export.hpp) are the template the
// import expects; it also takes a few synonyms and ignores accents, letter
// case and punctuation in column names. Stock and lot quantities of a sheet overwrite the stored
// ones; every overwritten stock leaves an "import_overwrite" movement and an
// audit record. An import is one unit of work: it commits once at its end,
// and any failure keeps nothing of the file.
//
// Failures are core::ServiceError: "csv_without_rows",
// "sku_barcode_conflict:{sku}:{barcode}", "product_code_already_exists", and
// the codes of the stock rules (stock_rules.hpp). A row with a number, date
// or stock quantity that cannot be read is refused alone, with its reason.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/services/inventory_csv_export.hpp"
#include "backend/services/sheet_rows.hpp"

namespace tikro::services {

inline constexpr std::string_view kCsvWithoutRows = "csv_without_rows";
inline constexpr std::string_view kSkuBarcodeConflictPrefix = "sku_barcode_conflict:";
// The code names the row's sku and barcode, so no route table can list it.
inline constexpr int kSkuBarcodeConflictStatus = 409;
inline constexpr std::string_view kImportOverwriteMovement = "import_overwrite";

struct InventoryCsvImport {
  std::int64_t store_id = 0;
  SheetRows rows;
  std::optional<std::string> filename;
  bool dry_run = false;  // work out the result, then keep nothing
};

// A sheet row the import left out, with the reason, in Spanish.
struct SheetRowRefusal {
  std::int64_t line = 0;  // the row's line in the sheet, the header being line 1
  std::string reason;
};

// What a row does to the catalogue.
struct SheetRowAction {
  std::int64_t line = 0;
  std::string sku;  // empty for a product that will get its automatic SKU
  std::string name;
  bool creates = false;  // else it updates the product it found
};

struct InventoryCsvImportResult {
  std::int64_t created = 0;
  std::int64_t updated = 0;  // distinct products found by a row, those created earlier in the sheet included
  std::int64_t inventory_overwritten = 0;
  std::int64_t lots_overwritten = 0;
  std::int64_t skipped = 0;
  std::vector<SheetRowAction> rows;        // in sheet order
  std::vector<SheetRowRefusal> refused;    // rows left out, in sheet order
  bool dry_run = false;
  std::string message;
};

// Trimmed, lower-cased, decomposed (NFKD) with the marks dropped, every
// character other than a letter or digit turned into "_", and "_" stripped
// from both ends: " Fecha Vencimiento " -> "fecha_vencimiento".
std::string normalize_column_name(std::string_view name);

// What a sheet number stands for: it decides how a lone separator followed
// by exactly three digits is read.
enum class SheetNumberKind {
  kWholeMoney,         // money of a currency without minor unit (COP, CLP): a thousands separator
  kMoney,              // money with cents: ambiguous, refused
  kUnitQuantity,       // a quantity of a product sold by unit: a thousands separator
  kMeasuredQuantity,   // kilos, grams, litres (three decimals): the decimal mark
};

// A sheet number as a Spanish- or English-language office program writes
// it: blanks removed; when both "," and "." appear, the last one is the
// decimal mark and the other groups thousands; one mark used several times
// groups thousands ("1.234.567"); a lone mark is the decimal mark, except
// when exactly three digits follow it, which `kind` decides. Empty means
// absent. Refuses with the Spanish sentence "Numero invalido: {text}", or
// "Numero ambiguo: {text}" for a number it will not guess.
std::optional<core::Decimal> read_sheet_number(std::string_view text, SheetNumberKind kind);

// A sheet date, "YYYY-MM-DD"; empty means absent; else "Fecha invalida: {text}".
std::optional<core::Date> read_sheet_date(std::string_view text);

// True for "1", "s", "x", "si", "yes" and "true" in any letter case.
bool read_sheet_flag(std::string_view text);

class InventoryCsvImportService {
 public:
  explicit InventoryCsvImportService(db::Session& session) : session_(session) {}

  // Applies the sheet and commits (a dry run rolls back instead, after
  // working out the same result); on a failure the session is rolled back.
  // A row whose numbers, date or stock cannot be read is refused alone and
  // listed; a conflict between rows refuses the whole sheet. The sheet is
  // taken: its rows are released once read.
  InventoryCsvImportResult import_rows(InventoryCsvImport sheet);

 private:
  db::Session& session_;
};

}  // namespace tikro::services
