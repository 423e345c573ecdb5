// The inventory spreadsheet: its readers, the exported file and the import's rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>
#include <cstdio>

#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/services/inventory_csv_import.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/sheet_rows.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

namespace fs = std::filesystem;
using core::Decimal;
using testing::refusal;

using testing::d;

// Each name is trimmed, lowercased and stripped of accents; every space or hyphen becomes an
// underscore, other punctuation is dropped, and leading and trailing underscores are removed. Two
// spaces therefore give two underscores, and a name made only of punctuation comes out empty.
TEST(InventoryCsvReaders, ColumnNamesAreNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {" Fecha Vencimiento ", "fecha_vencimiento"},
      {"Sub-Stock Fecha", "sub_stock_fecha"},
      {"SKU", "sku"},
      {"Código de barras", "codigo_de_barras"},
      {"NÚMERO_LOTE", "numero_lote"},
      {"__Precio__", "precio"},
      {"Fecha  Vencimiento", "fecha__vencimiento"},  // each character, not each run
      {"\xEF\xBC\xB0recio", "precio"},                // a full-width letter decomposes
      {"Año", "ano"},
      {"¿Stock?", "stock"},
      {"?!", ""},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(normalize_column_name(name), expected) << name;
}

TEST(InventoryCsvReaders, NumbersAreReadByTheFilesConventionAndWhatTheyStandFor) {
  using K = SheetNumberKind;
  // The kind says what the number stands for (money, whole money, a count of units or a measured
  // quantity); it matters only for a lone mark followed by exactly three digits.
  struct Case {
    const char* text;
    K kind;
    const char* expected;  // nullptr: refused as ambiguous
  };
  const Case cases[] = {
      // Both marks: the last one is the decimal mark.
      {"1.234,5", K::kMoney, "1234.5"},
      {"1,234.5", K::kMoney, "1234.5"},
      {"1.234.567,8", K::kWholeMoney, "1234567.8"},
      {"1,234,567.89", K::kMoney, "1234567.89"},
      // One mark used several times groups thousands.
      {"1.234.567", K::kMoney, "1234567"},
      {"2,000,000", K::kUnitQuantity, "2000000"},
      // A lone mark not followed by three digits is the decimal mark.
      {"12,5", K::kMoney, "12.5"},
      {"9.80", K::kMoney, "9.8"},
      {"12,5", K::kUnitQuantity, "12.5"},
      {",5", K::kMeasuredQuantity, "0.5"},
      // Exactly three digits after a lone mark: what the number stands for decides.
      {"9.800", K::kWholeMoney, "9800"},
      {"9,800", K::kWholeMoney, "9800"},
      {"1.000", K::kUnitQuantity, "1000"},
      {"1.500", K::kMeasuredQuantity, "1.5"},
      {"1,125", K::kMeasuredQuantity, "1.125"},
      {"9.800", K::kMoney, nullptr},
      {"9,800", K::kMoney, nullptr},
      // Blanks anywhere, signs, plain numbers.
      {" 1 234,5 ", K::kMoney, "1234.5"},
      {"1\xC2\xA0" "234,5", K::kMoney, "1234.5"},  // a no-break space between thousands
      {"-3", K::kUnitQuantity, "-3"},
      {"0", K::kMoney, "0"},
      {"9800", K::kMoney, "9800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A null expectation means the text is refused with a message starting "Numero ambiguo: " and
    // the text itself. For example, "9.800" is 9800 as whole money but ambiguous as money.
    if (!c.expected) {
      EXPECT_TRUE(refusal([&] { read_sheet_number(c.text, c.kind); }).starts_with(std::string("Numero ambiguo: ") + c.text));
      continue;
    }
    auto value = read_sheet_number(c.text, c.kind);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, d(c.expected));
  }
  // Empty or blank text gives no number, not zero.
  EXPECT_EQ(read_sheet_number("", K::kMoney), std::nullopt);
  EXPECT_EQ(read_sheet_number("   ", K::kMoney), std::nullopt);
  // Letters, marks in a mixed order, a mark repeated between single digits, exponents and a lone
  // sign are all refused as invalid, with the text quoted.
  for (const char* bad : {"12x", "1,2,3", "1.2.3", "NaN", "-", "1e3", "12.34.5", "1.23,4", ".123.456"}) {
    EXPECT_EQ(refusal([&] { read_sheet_number(bad, K::kWholeMoney); }), std::string("Numero invalido: ") + bad);
  }
}

TEST(InventoryCsvReaders, FlagsAndDates) {
  // Yes is matched case-insensitively against a short list; the accented Sí, y, 2, empty and
  // anything else are no.
  for (const char* yes : {"1", "s", "S", "x", "X", "si", "SI", "yes", "True"}) EXPECT_TRUE(read_sheet_flag(yes)) << yes;
  for (const char* no : {"", "no", "0", "Sí", "y", "verdadero", "2"}) EXPECT_FALSE(read_sheet_flag(no)) << no;
  // Dates are year-month-day after trimming; empty gives no date, and any other layout is refused.
  EXPECT_EQ(read_sheet_date(" 2025-03-05 "), core::parse_date("2025-03-05"));
  EXPECT_EQ(read_sheet_date(""), std::nullopt);
  EXPECT_EQ(refusal([] { read_sheet_date("05/03/2025"); }), "Fecha invalida: 05/03/2025");
}

class InventoryCsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test uses one session on the UserDb and the lowest store id as the store that imports
    // and exports act on.
    s_ = db_.session();
    store_ = *s_->scalar_int("SELECT min(id) FROM stores");
  }

  InventoryCsvImportResult import(std::vector<SheetRow> rows, std::optional<std::string> filename = std::nullopt) {
    // With no filename, the movement reason uses "plantilla CSV" (see the lots and normalisation
    // tests).
    return InventoryCsvImportService(*s_).import_rows({store_, std::move(rows), std::move(filename)});
  }

  std::string import_refusal(std::vector<SheetRow> rows) {
    return refusal([&] { import(std::move(rows)); });
  }

  void set_name(std::int64_t product, const std::string& name) {
    s_->execute("UPDATE products SET name = ? WHERE id = ?", {name, product});
  }

  // Inserts a price row with no zone; a null store gives the price without store, which the export
  // falls back to.
  void add_price(std::int64_t product, std::optional<std::int64_t> store, const char* price, bool active = true,
                 const char* currency = "COP") {
    s_->execute(
        "INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, "
        "updated_at) VALUES (?, ?, NULL, ?, ?, ?, ?, ?)",
        {product, store, currency, d(price), active, core::utc_now(), core::utc_now()});
  }

  std::optional<std::int64_t> product_id(const std::string& sku) {
    return s_->scalar_int("SELECT id FROM products WHERE sku = ?", {sku});
  }

  std::int64_t count(const std::string& table) { return testing::count_rows(*s_, table); }

  // Everything an import may write, as text, to show that nothing changed.
  std::string snapshot() {
    // Rows are joined with | and NULL is kept apart from empty text, so any changed cell,
    // updated_at, new movement or new audit row changes the text.
    std::string text;
    for (const char* sql :
         {"SELECT id, sku, barcode, name, unit, is_bulk, controls_expiration, is_active, updated_at FROM products "
          "ORDER BY id",
          "SELECT id, product_id, store_id, zone_id, currency, price, is_active, updated_at FROM product_prices "
          "ORDER BY id",
          "SELECT id, product_id, store_id, quantity, reserved_quantity, updated_at FROM inventory ORDER BY id",
          "SELECT id, product_id, store_id, expiration_date, batch_number, quantity, updated_at "
          "FROM inventory_expirations ORDER BY id",
          "SELECT count(*) FROM inventory_movements", "SELECT count(*) FROM audit_logs"}) {
      for (const db::Row& row : s_->query(sql)) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (row.is_null(i) ? "NULL" : row.get_text(i)) + "|";
        text += "\n";
      }
    }
    return text;
  }

  security::testing::UserDb db_;
  std::unique_ptr<db::Session> s_;
  std::int64_t store_ = 0;
};

SheetRow row(std::initializer_list<std::pair<const char*, const char*>> cells) {
  // Keeps the cells in the given order; the column name may be any header the readers normalise.
  SheetRow out;
  for (const auto& [column, value] : cells) out.emplace_back(column, value);
  return out;
}

TEST_F(InventoryCsvTest, ExportWritesTheExactFile) {
  // A second store whose lot and stock must not appear in store_'s export.
  const std::int64_t other = testing::insert_store(*s_, "B");
  const auto rice = testing::insert_product(*s_, "A1", "KG", false, "770");
  set_name(rice, "Arroz, blanco");
  add_price(rice, store_, "1500");
  testing::insert_stock(*s_, rice, store_, "12.5");
  const auto milk = testing::insert_product(*s_, "L1", "UND", true);
  set_name(milk, "Leche \"Entera\"");
  add_price(milk, std::nullopt, "800");
  // An inactive store price is skipped, so the export falls back to the 800 of the price without
  // store.
  add_price(milk, store_, "999", /*active=*/false);
  testing::insert_stock(*s_, milk, store_, "3");
  testing::insert_lot(*s_, milk, store_, "2026-01-10", "B", "2");
  testing::insert_lot(*s_, milk, store_, "2026-01-10", "", "1");
  // A lot with zero quantity is still exported as a row.
  testing::insert_lot(*s_, milk, store_, "2025-12-01", "Z", "0");
  testing::insert_lot(*s_, milk, other, "2025-01-01", "X", "5");
  testing::insert_stock(*s_, milk, other, "5");
  const auto salt = testing::insert_product(*s_, "S1");
  set_name(salt, "Sal\nmarina");
  const auto old = testing::insert_product(*s_, "OLD");
  // An inactive product is left out even when it has stock.
  s_->execute("UPDATE products SET is_active = FALSE WHERE id = ?", {old});
  testing::insert_stock(*s_, old, store_, "4");
  s_->commit();

  // Worked: one row per lot, ordered by expiration date then batch (2025-12-01 Z, 2026-01-10
  // empty, 2026-01-10 B), and one row with empty lot cells for a product without lots. Prices
  // carry two decimals, cells holding a comma, quote or line break are quoted with inner quotes
  // doubled, every row ends in CR LF, and the header comes after the leading bytes.
  EXPECT_EQ(InventoryCsvExportService(*s_).export_text(store_),
            "\xEF\xBB\xBF"
            "sku,nombre,codigo_barras,unidad,granel,vence,precio,stock,fecha_vencimiento,lote,sub_stock_fecha\r\n"
            "A1,\"Arroz, blanco\",770,KG,si,no,1500.00,12.5,,,\r\n"
            "L1,\"Leche \"\"Entera\"\"\",,UND,no,si,800.00,3,2025-12-01,Z,0\r\n"
            "L1,\"Leche \"\"Entera\"\"\",,UND,no,si,800.00,3,2026-01-10,,1\r\n"
            "L1,\"Leche \"\"Entera\"\"\",,UND,no,si,800.00,3,2026-01-10,B,2\r\n"
            "S1,\"Sal\nmarina\",,UND,no,no,,0,,,\r\n");
}

TEST_F(InventoryCsvTest, ExportsOfOneSecondGetNumberedNamesAndLeaveNoTemporaryFile) {
  // The file name uses local time, so the zone is fixed to UTC.
  testing::EnvGuard zone("TZ", "UTC");
  testing::FixedClock clock(*core::parse_utc_storage("2025-03-05 14:07:09"));
  testing::insert_product(*s_, "A1");
  s_->commit();
  InventoryCsvExportService service(*s_);
  std::vector<std::string> names;
  // Exports within the same second get -02, -03 suffixes after the bare name.
  for (int i = 0; i < 3; ++i) names.push_back(service.export_csv(store_).filename);
  EXPECT_EQ(names, (std::vector<std::string>{"inventario-tikro-brio-2025-03-05--14-07-09.csv",
                                             "inventario-tikro-brio-2025-03-05--14-07-09-02.csv",
                                             "inventario-tikro-brio-2025-03-05--14-07-09-03.csv"}));

  const fs::path folder = db_.secrets().isolated().home() / "Documents" / "Tikro" / "inventarios";
  const InventoryCsvExport last = service.export_csv(store_);
  EXPECT_EQ(last.folder, folder);
  EXPECT_EQ(last.path, folder / "inventario-tikro-brio-2025-03-05--14-07-09-04.csv");
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path().filename());
  // Four exports leave exactly four files, so writing leaves nothing else behind.
  EXPECT_EQ(files.size(), 4u) << "only the four exports, no temporary file";
  std::ifstream file(last.path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The written file holds exactly the text of export_text.
  EXPECT_EQ(content, service.export_text(store_));
}

TEST_F(InventoryCsvTest, RowsCreateOrOverwriteProductsFoundBySkuOrBarcode) {
  const auto rice = testing::insert_product(*s_, "A1", "UND", false, "770");
  s_->execute("UPDATE products SET description = 'guardada', is_active = FALSE WHERE id = ?", {rice});
  s_->commit();

  // Worked: a1 matches A1 regardless of case and overwrites it; N1 is created; N2 has no name and
  // is skipped; the blank SKU without barcode is skipped; n1 finds the N1 created two rows earlier
  // and renames it; N3 is created. That gives 2 created (N1, N3), 2 updated (A1, n1) and 2
  // skipped.
  const auto result = import({
      row({{"SKU", "a1"}, {"Nombre", "Arroz"}, {"unidad", "kg"}, {"granel", ""}}),
      row({{"codigo", "N1"}, {"producto", "Nuevo"}, {"barcode", "880"}, {"unit", "litro"}}),
      row({{"sku", "N2"}, {"nombre", ""}}),
      row({{"sku", " "}, {"nombre", "Sin codigo"}}),
      row({{"sku", "n1"}, {"name", "Nuevo 2"}, {"granel", "X"}}),
      row({{"sku", "N3"}, {"nombre", "Con codigo"}, {"Código de barras", "990"}}),
  });
  EXPECT_EQ(result.created, 2);
  EXPECT_EQ(result.updated, 2) << "a product created by an earlier row counts as updated";
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(result.inventory_overwritten, 0);
  EXPECT_EQ(result.message, "2 productos creados, 2 actualizados, 0 stocks sobrescritos.");

  auto product = [&](std::int64_t id) {
    return *s_->query_one(
        "SELECT sku, barcode, name, unit, is_bulk, controls_expiration, is_active, description FROM products "
        "WHERE id = ?",
        {id});
  };
  const auto updated = product(rice);
  // The row's own spelling of the SKU is stored.
  EXPECT_EQ(updated.get_text("sku"), "a1");
  EXPECT_TRUE(updated.is_null("barcode")) << "a row without barcode clears it";
  // Units are stored in uppercase.
  EXPECT_EQ(updated.get_text("unit"), "KG");
  EXPECT_TRUE(updated.get_bool("is_bulk")) << "a unit other than UND is sold loose";
  // The import sets is_active back on, while description, which the sheet has no column for, keeps
  // its stored value.
  EXPECT_TRUE(updated.get_bool("is_active"));
  EXPECT_EQ(updated.get_text("description"), "guardada");
  const auto created = product(*product_id("n1"));
  EXPECT_EQ(created.get_text("name"), "Nuevo 2");
  EXPECT_TRUE(created.is_null("barcode")) << "an empty barcode is stored as null";
  // The later row had no unit, so it reset to UND, and granel X still marks it as sold loose.
  EXPECT_EQ(created.get_text("unit"), "UND");
  EXPECT_TRUE(created.get_bool("is_bulk"));
  EXPECT_FALSE(product_id("N1")) << "the later row renamed it";
  EXPECT_EQ(product(*product_id("N3")).get_text("barcode"), "990") << "the screens' own label names the barcode";
  EXPECT_FALSE(product_id("N2"));
}

TEST_F(InventoryCsvTest, StockTargetsOverwriteTheStockWithOneMovementEach) {
  const auto unit = testing::insert_product(*s_, "U1");
  testing::insert_stock(*s_, unit, store_, "5");
  testing::insert_product(*s_, "K1", "KG");
  const auto same = testing::insert_product(*s_, "Z1");
  testing::insert_stock(*s_, same, store_, "4");
  s_->commit();
  const std::int64_t audits = count("audit_logs");

  // Worked: U1's "12,5" becomes 12 whole units (5 → 12, +7); K1's two rows leave the last target,
  // 7.25 (0 → 7.25); N1's −3 becomes 0; Z1 stays 4; the last U1 row has no stock column and sets
  // nothing. Four products got a target, so inventory_overwritten is 4 even though two did not
  // move.
  const auto result = import(
      {
          row({{"sku", "U1"}, {"nombre", "Uno"}, {"stock", "12,5"}}),
          row({{"sku", "K1"}, {"nombre", "Kilo"}, {"unidad", "KG"}, {"cantidad", "5"}}),
          row({{"sku", "K1"}, {"nombre", "Kilo"}, {"unidad", "KG"}, {"quantity", "7,25"}}),
          row({{"sku", "N1"}, {"nombre", "Negativo"}, {"stock", "-3"}}),
          row({{"sku", "Z1"}, {"nombre", "Igual"}, {"stock", "4"}}),
          row({{"sku", "U1"}, {"nombre", "Uno"}}),
      },
      "  hoja.csv ");
  EXPECT_EQ(result.inventory_overwritten, 4);
  // Each product counts once however many rows name it: 3 updated are U1, K1 and Z1, and only N1
  // is created.
  EXPECT_EQ(result.message, "1 productos creados, 3 actualizados, 4 stocks sobrescritos.");
  const auto kilo = *product_id("K1");
  EXPECT_EQ(testing::stock_of(*s_, unit, store_), d("12"));
  EXPECT_EQ(testing::stock_of(*s_, kilo, store_), d("7.25"));
  EXPECT_EQ(testing::stock_of(*s_, *product_id("N1"), store_), d("0"));
  EXPECT_EQ(testing::stock_of(*s_, same, store_), d("4"));

  auto movements = s_->query(
      "SELECT product_id, store_id, movement_type, quantity, reason FROM inventory_movements ORDER BY id");
  ASSERT_EQ(movements.size(), 2u) << "none where the stock did not change";
  EXPECT_EQ(movements[0].get_int("product_id"), unit);
  EXPECT_EQ(movements[0].get_decimal("quantity", 3), d("7"));
  EXPECT_EQ(movements[0].get_text("movement_type"), "import_overwrite");
  // The filename is trimmed in the reason.
  EXPECT_EQ(movements[0].get_text("reason"), "Importacion CSV: hoja.csv");
  EXPECT_EQ(movements[1].get_int("product_id"), kilo);
  EXPECT_EQ(movements[1].get_decimal("quantity", 3), d("7.25"));

  auto audit = s_->query(
      "SELECT user_id, store_id, entity_type, entity_id, metadata_json FROM audit_logs "
      "WHERE action = 'inventory.import_overwrite' ORDER BY id");
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(count("audit_logs"), audits + 2);
  // An import records no user on its audit rows.
  EXPECT_TRUE(audit[0].is_null("user_id"));
  EXPECT_EQ(audit[0].get_int("store_id"), store_);
  EXPECT_EQ(audit[0].get_text("entity_type"), "product");
  EXPECT_EQ(audit[0].get_text("entity_id"), std::to_string(unit));
  // Amounts carry three decimals: 5 before, 12 after and a difference of 7.
  EXPECT_EQ(nlohmann::json::parse(audit[0].get_text("metadata_json")),
            nlohmann::json({{"previous", "5.000"}, {"quantity", "12.000"}, {"difference", "7.000"}}));
}

TEST_F(InventoryCsvTest, LotsAreOverwrittenOnlyForProductsThatControlExpiration) {
  const auto kept = testing::insert_product(*s_, "E1", "UND", true);
  const auto stored_lot = testing::insert_lot(*s_, kept, store_, "2026-02-01", "Q", "9");
  s_->commit();

  // Worked: L1 gets lot B at 2 and then −1, which becomes 0, and a lot without batch at 1,5, cut
  // to 1 whole unit; P1's "Sí" is not a yes, so its lot is ignored; E1's stored lot Q is set to 4;
  // E1's row without sub_stock_fecha sets no lot. That makes three lots with targets.
  const auto result = import({
      row({{"sku", "L1"}, {"nombre", "Leche"}, {"vence", "si"}, {"stock", "3"}, {"fecha_vencimiento", "2026-01-10"},
           {"lote", "B"}, {"sub_stock_fecha", "2"}}),
      row({{"sku", "L1"}, {"nombre", "Leche"}, {"vence", "si"}, {"Fecha Vencimiento", "2026-01-10"},
           {"sub_stock_fecha", "1,5"}}),
      row({{"sku", "P1"}, {"nombre", "Pan"}, {"vence", "Sí"}, {"fecha_vencimiento", "2026-01-10"},
           {"sub_stock_fecha", "4"}}),
      row({{"sku", "L1"}, {"nombre", "Leche"}, {"controls_expiration", "1"}, {"expiration_date", "2026-01-10"},
           {"batch", "B"}, {"substock_fecha", "-1"}}),
      row({{"sku", "E1"}, {"nombre", "Existente"}, {"vence", "x"}, {"fecha_vencimiento", "2026-02-01"},
           {"numero_lote", "Q"}, {"sub_stock_fecha", "4"}}),
      row({{"sku", "E1"}, {"nombre", "Existente"}, {"vence", "x"}, {"fecha_vencimiento", "2026-03-01"}}),
  });
  EXPECT_EQ(result.lots_overwritten, 3);
  const auto milk = *product_id("L1");
  auto lots = s_->query(
      "SELECT product_id, expiration_date, batch_number, quantity FROM inventory_expirations "
      "WHERE product_id = ? ORDER BY batch_number",
      {milk});
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(lots[0].get_text("batch_number"), "");
  EXPECT_EQ(lots[0].get_decimal("quantity", 3), d("1")) << "whole units for UND";
  EXPECT_EQ(lots[1].get_text("batch_number"), "B");
  EXPECT_EQ(lots[1].get_decimal("quantity", 3), d("0")) << "the later row's target, never negative";
  // The stored lot row is updated in place, not replaced.
  EXPECT_EQ(testing::lot_quantity(*s_, stored_lot), d("4"));
  const auto bread = *product_id("P1");
  EXPECT_EQ(*s_->scalar_int("SELECT count(*) FROM inventory_expirations WHERE product_id = ?", {bread}), 0);
  EXPECT_FALSE(*s_->scalar_int("SELECT controls_expiration FROM products WHERE id = ?", {bread}))
      << "Sí with its accent is not a yes";
  auto movements = s_->query("SELECT reason FROM inventory_movements");
  ASSERT_EQ(movements.size(), 1u) << "lots keep no movement; the stock of L1 does";
  // No filename was given, so the reason names "plantilla CSV".
  EXPECT_EQ(movements[0].get_text(0), "Importacion CSV: plantilla CSV");
}

TEST_F(InventoryCsvTest, PricesAreSetForTheStoreWithoutZone) {
  const auto listed = testing::insert_product(*s_, "X1");
  // A store price that is inactive and in another currency; it is the row the import overwrites.
  add_price(listed, store_, "100", /*active=*/false, "USD");
  add_price(listed, std::nullopt, "90");
  s_->commit();
  const auto before = count("product_prices");

  import({
      row({{"sku", "X1"}, {"nombre", "Con precio"}, {"precio", "1.234,5"}}),
      row({{"sku", "Y1"}, {"nombre", "Nuevo"}, {"price", "1,234.5"}}),
      row({{"sku", "Z1"}, {"nombre", "Negativo"}, {"precio", "-5"}}),
  });
  // Only Y1 gets a new price row: X1's store row is updated, and Z1's negative price is not set.
  EXPECT_EQ(count("product_prices"), before + 1);
  auto prices = s_->query(
      "SELECT p.sku, pp.store_id, pp.zone_id, pp.currency, pp.price, pp.is_active FROM product_prices pp "
      "JOIN products p ON p.id = pp.product_id ORDER BY pp.id");
  ASSERT_EQ(prices.size(), 3u);
  // The overwritten row becomes COP and active.
  EXPECT_EQ(prices[0].get_text("currency"), "COP");
  EXPECT_EQ(prices[0].get_decimal("price", 2), d("1234.50"));
  EXPECT_TRUE(prices[0].get_bool("is_active"));
  EXPECT_EQ(prices[1].get_decimal("price", 2), d("90")) << "prices of other scopes stay";
  EXPECT_EQ(prices[2].get_text("sku"), "Y1");
  EXPECT_EQ(prices[2].get_int("store_id"), store_);
  EXPECT_TRUE(prices[2].is_null("zone_id"));
  EXPECT_EQ(prices[2].get_decimal("price", 2), d("1234.50"));
}

TEST_F(InventoryCsvTest, RefusedSheetsKeepNothing) {
  testing::insert_product(*s_, "A", "UND", false, "111");
  testing::insert_product(*s_, "B", "UND", false, "222");
  s_->commit();
  const std::string before = snapshot();
  // This row would create a product with stock and a barcode; in the later cases it comes before
  // the refused row, showing that its work is rolled back too.
  const SheetRow creates = row({{"sku", "N1"}, {"nombre", "Nuevo"}, {"stock", "4"}, {"codigo_barras", "B1"}});
  struct Case {
    std::vector<SheetRow> rows;
    std::string code;
  };
  // Refusals: a sheet with no rows, and a row whose barcode belongs to another product, with a
  // code naming the SKU and the barcode. In the third case b1 clashes with the B1 set by the first
  // row, so barcodes compare regardless of case and include products created earlier in the same
  // sheet.
  const Case cases[] = {
      {{}, "csv_without_rows"},
      {{creates, row({{"sku", "A"}, {"nombre", "A"}, {"codigo_barras", "222"}})}, "sku_barcode_conflict:A:222"},
      {{creates, row({{"sku", "N2"}, {"nombre", "Otro"}}), row({{"sku", "N2"}, {"nombre", "x"}, {"barra", "b1"}})},
       "sku_barcode_conflict:N2:b1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import_refusal(c.rows), c.code);
    // A refused import leaves no transaction open and the store exactly as before.
    EXPECT_FALSE(s_->in_transaction());
    EXPECT_EQ(snapshot(), before) << c.code;
  }
}

TEST_F(InventoryCsvTest, ASpanishSheetIsPreviewedThenImportedWithItsUnreadableRowsLeftOut) {
  const auto coffee = testing::insert_product(*s_, "CAF-1", "UND", false, "7701");
  s_->commit();
  const std::string before = snapshot();
  // The labels the screens show, numbers as a Spanish-language sheet writes them.
  const std::vector<SheetRow> sheet = {
      row({{"SKU (código interno)", "CAF-1"}, {"Nombre", "Café"}, {"Precio de venta", "9.800"}, {"Existencias", "1.000"}}),
      row({{"SKU (código interno)", ""}, {"Nombre", "Azúcar"}, {"Código de barras", "7702"}, {"Precio de venta", "4.500"},
           {"Existencias", "12"}}),
      row({{"SKU (código interno)", "ARR"}, {"Nombre", "Arroz"}, {"Unidad", "KG"}, {"Precio de venta", "3.200,50"},
           {"Existencias", "2,5"}}),
      row({{"SKU (código interno)", "PAN"}, {"Nombre", "Pan"}, {"Precio de venta", "2.5.0"}}),
      row({{"SKU (código interno)", "LEC"}, {"Nombre", "Leche"}, {"Vencimiento del lote", "31/12/2026"}}),
  };
  // dry_run computes the counts and rows but keeps nothing.
  auto preview = InventoryCsvImportService(*s_).import_rows({store_, sheet, "pedido.csv", /*dry_run=*/true});
  EXPECT_TRUE(preview.dry_run);
  EXPECT_FALSE(s_->in_transaction());
  EXPECT_EQ(snapshot(), before) << "a preview keeps nothing";
  EXPECT_EQ(preview.created, 2);
  EXPECT_EQ(preview.updated, 1);
  ASSERT_EQ(preview.rows.size(), 3u);
  EXPECT_EQ(std::make_tuple(preview.rows[0].line, preview.rows[0].sku, preview.rows[0].creates),
            std::make_tuple(std::int64_t{2}, std::string("CAF-1"), false));
  EXPECT_EQ(std::make_tuple(preview.rows[1].line, preview.rows[1].sku, preview.rows[1].name, preview.rows[1].creates),
            std::make_tuple(std::int64_t{3}, std::string(), std::string("Azúcar"), true))
      << "no SKU yet: the product will get its automatic one";
  // Each refused row carries its line and the reader's message, and the rest of the sheet still
  // goes through.
  ASSERT_EQ(preview.refused.size(), 2u);
  EXPECT_EQ(preview.refused[0].line, 5);
  EXPECT_EQ(preview.refused[0].reason, "Numero invalido: 2.5.0");
  EXPECT_EQ(preview.refused[1].line, 6);
  EXPECT_EQ(preview.refused[1].reason, "Fecha invalida: 31/12/2026");
  // The three stock targets are CAF-1, Azúcar and ARR.
  EXPECT_EQ(preview.message,
            "Vista previa: se crearian 2 productos, se actualizarian 1 y se sobrescribirian 3 stocks. 2 filas rechazadas.");

  // The real import matches the preview's counts.
  const auto done = InventoryCsvImportService(*s_).import_rows({store_, sheet, "pedido.csv"});
  EXPECT_EQ(done.message, "2 productos creados, 1 actualizados, 3 stocks sobrescritos. 2 filas rechazadas.");
  auto price_of = [&](std::int64_t id) {
    return s_->query_one("SELECT price FROM product_prices WHERE product_id = ? AND store_id = ?", {id, store_})
        ->get_decimal(0, 2);
  };
  EXPECT_EQ(price_of(coffee), d("9800"));
  EXPECT_EQ(testing::stock_of(*s_, coffee, store_), d("1000"));
  const auto sugar = *s_->scalar_int("SELECT id FROM products WHERE barcode = '7702'");
  char automatic[32];
  // A product created without a SKU gets PROD- followed by its id padded to six digits.
  std::snprintf(automatic, sizeof automatic, "PROD-%06lld", static_cast<long long>(sugar));
  EXPECT_EQ(*s_->scalar_text("SELECT sku FROM products WHERE id = ?", {sugar}), automatic);
  EXPECT_EQ(price_of(sugar), d("4500"));
  EXPECT_EQ(price_of(*product_id("ARR")), d("3200.50"));
  EXPECT_EQ(testing::stock_of(*s_, *product_id("ARR"), store_), d("2.5"));
  EXPECT_FALSE(product_id("PAN"));
  EXPECT_FALSE(product_id("LEC"));

  // The same sheet again finds the product without SKU by its barcode.
  const auto again = InventoryCsvImportService(*s_).import_rows({store_, sheet, "pedido.csv"});
  // Nothing is created the second time: CAF-1 and ARR are found by SKU and Azúcar by its barcode.
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.updated, 3);
  EXPECT_EQ(*s_->scalar_text("SELECT sku FROM products WHERE id = ?", {sugar}), automatic);
}

TEST_F(InventoryCsvTest, TouchedProductsAreNormalisedInEveryStore) {
  const std::int64_t other = testing::insert_store(*s_, "B");
  // A product sold by weight, with fractional stock and a fractional lot in a store other than the
  // import's.
  const auto kilo = testing::insert_product(*s_, "K1", "KG");
  testing::insert_stock(*s_, kilo, other, "2.5");
  const auto lot = testing::insert_lot(*s_, kilo, other, "2026-01-01", "", "1.5");
  s_->commit();

  import({row({{"sku", "K1"}, {"nombre", "Ahora por unidad"}, {"unidad", "UND"}})});
  // Switching the unit to UND cuts stock and lots to whole units in every store: 2.5 → 2 and 1.5 →
  // 1.
  EXPECT_EQ(testing::stock_of(*s_, kilo, other), d("2"));
  EXPECT_EQ(testing::lot_quantity(*s_, lot), d("1"));
  auto movements = s_->query("SELECT movement_type, quantity, reason FROM inventory_movements");
  // Only the stock change, −0.5, is a movement; the lot records none.
  ASSERT_EQ(movements.size(), 1u);
  EXPECT_EQ(movements[0].get_text("movement_type"), "normalization");
  EXPECT_EQ(movements[0].get_decimal("quantity", 3), d("-0.5"));
  EXPECT_EQ(movements[0].get_text("reason"), "Importacion CSV: plantilla CSV");
}

TEST_F(InventoryCsvTest, AnExportReadBackChangesNothing) {
  const auto rice = testing::insert_product(*s_, "A1", "KG", false, "770");
  set_name(rice, "Arroz, \"blanco\"");
  add_price(rice, store_, "1500.5");
  testing::insert_stock(*s_, rice, store_, "12.5");
  const auto milk = testing::insert_product(*s_, "L1", "UND", true, "771");
  add_price(milk, store_, "800");
  testing::insert_stock(*s_, milk, store_, "3");
  testing::insert_lot(*s_, milk, store_, "2026-01-10", "B", "2");
  testing::insert_lot(*s_, milk, store_, "2026-01-10", "", "1");
  const auto plain = testing::insert_product(*s_, "S1");
  testing::insert_stock(*s_, plain, store_, "0");
  s_->commit();
  // The export is taken before the snapshot, so importing that very file must leave every row,
  // timestamp, movement and audit row untouched.
  const std::string exported = InventoryCsvExportService(*s_).export_text(store_);
  const std::string before = snapshot();

  const auto result = import(testing::read_sheet(exported), "inventario.csv");
  EXPECT_EQ(result.created, 0);
  EXPECT_EQ(result.updated, 3);
  // A1, L1 and S1 each get a stock target equal to the stored one, and L1's two lots get theirs;
  // all are counted although nothing moves.
  EXPECT_EQ(result.inventory_overwritten, 3);
  EXPECT_EQ(result.lots_overwritten, 2);
  EXPECT_EQ(snapshot(), before);
  // Exporting again gives the same text.
  EXPECT_EQ(InventoryCsvExportService(*s_).export_text(store_), exported);
}

}  // namespace
}  // namespace tikro::services
