// Receipts of stored sales: the values read from the sale, its store and the
// receipt parameters, and the two printed forms.
#include <gtest/gtest.h>

#include "backend/core/clock.hpp"
#include "backend/core/utf8.hpp"
#include "backend/services/receipt_layout.hpp"
#include "backend/services/receipt_service.hpp"
#include "backend/services/sales_service.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/sale_items.hpp"
#include "tests/support/pdf_readers.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using core::Decimal;

using testing::d;
// Parses a UTC timestamp in the storage format and dereferences the result without a check, so
// only well-formed literals belong here.
core::UtcTime utc(const char* text) { return *core::parse_utc_storage(text); }

using testing::sale_item;

// Each test gets a fresh user database with one operator and two products, each with 100 in stock
// in the store that has the lowest id. SetUp commits, so every later session sees these rows.
class ReceiptServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = db_.insert(security::testing::sample_user("vendedor", {"operator"}));
    s_ = db_.session();
    store_ = *s_->scalar_int("SELECT min(id) FROM stores");
    cheese_ = product("QUESO", "KG", "QUESO");
    // A 20-character name is longer than the 14 code points the PDF keeps for a name, so the
    // printed line reads "GASEOSA NARANJ".
    soda_ = product("GASEOSA", "UND", "GASEOSA NARANJA 400M");  // 20 characters
    s_->commit();
  }

  // Inserts the product, renames it and stocks 100 units in the fixture store without committing;
  // SetUp commits once after both products exist.
  std::int64_t product(const std::string& sku, const std::string& unit, const std::string& name) {
    const auto id = testing::insert_product(*s_, sku, unit);
    s_->execute("UPDATE products SET name = ? WHERE id = ?", {name, id});
    testing::insert_stock(*s_, id, store_, "100");
    return id;
  }

  // The tax rate is zero, so a sale's total is just its lines minus discounts. A reason is filled
  // in whenever a line carries a discount, because a discount without a reason is refused
  // ("discount_reason_required" in the sales tests).
  Sale sell(std::vector<SaleItemCreate> items, const std::string& payment = "cash") {
    SaleCreate data;
    data.tax_rate = Decimal();
    data.payment_method = payment;
    data.items = std::move(items);
    for (const auto& line : data.items) {
      if (line.discount_total > Decimal()) data.discount_reason = "cortesia";
    }
    Sale sale = SalesService(*s_).create_sale(SaleActor(user_, store_), data);
    s_->rollback();  // ends the read of the stored sale, so that other sessions may write
    return sale;
  }

  // Rolls back after reading so no transaction is held open between the steps of a test.
  Receipt receipt(std::int64_t sale_id) {
    Receipt r = ReceiptService(*s_).read_receipt(sale_id);
    s_->rollback();
    return r;
  }

  security::testing::UserDb db_;
  std::unique_ptr<db::Session> s_;
  // The zone stays set for the fixture's lifetime. 19:07 UTC is therefore 14:07 local, which
  // prints as "02:07 PM".
  testing::EnvGuard tz_{"TZ", "America/Bogota"};  // UTC-5 all year
  std::int64_t store_ = 0;
  std::int64_t user_ = 0;
  std::int64_t cheese_ = 0;
  std::int64_t soda_ = 0;
};

// Only the commercial name carries surrounding spaces, and the expected header shows them trimmed.
TEST_F(ReceiptServiceTest, TheLinesOfTheReceiptPdf) {
  db_.set_setting("receipt_commercial_name", "  Cafe Don Pepe  ");
  db_.set_setting("receipt_logo", "El mejor tinto");
  db_.set_setting("receipt_address", "Calle 10 # 5-20");
  db_.set_setting("receipt_phone", "300 123 4567");
  // The clock is fixed so the date line is known in advance: 19:07:41 UTC is 14:07:41 in Bogota,
  // and the receipt drops the seconds, giving "02:07 PM".
  testing::FixedClock clock(utc("2025-03-05 19:07:41"));
  SaleItemCreate free_line = sale_item(std::nullopt, "2", "500");
  free_line.manual_name = "Hielo";
  // Cheese: 1.5 × 10000 = 15000 less 500 = 14500. Soda: 2 × 2500 = 5000. Ice: 2 × 500 = 1000. The
  // receipt total is 15000 + 5000 + 1000 − 500 = 20500.
  const Sale sale = sell({sale_item(cheese_, "1.5", "10000", std::nullopt, "500"), sale_item(soda_, "2", "2500"), free_line});
  // Another free line renames the shared free-sale product; ours keeps its name.
  SaleItemCreate later = sale_item(std::nullopt, "1", "100");
  // This second sale goes through the same shared free-sale product, so the receipt must print the
  // name stored on our sale's detail, not the product's current name.
  later.manual_name = "Bolsa";
  sell({later});

  // The whole printed form line by line: header, number and date, the item table, totals with
  // discount and reason, payment, the fixed legal notice and the closing lines, with blank strings
  // as separators.
  const std::vector<std::string> expected = {
      "Cafe Don Pepe",
      "El mejor tinto",
      "NIT: STORE-001",
      "Calle 10 # 5-20",
      "300 123 4567",
      "",
      "COMPROBANTE INFORMATIVO DE OPERACION",
      "No. " + receipt_number(sale.id),
      "Fecha: 05/03/2025 02:07 PM",
      "",
      "Producto        Cant.       Total",
      "QUESO            1.5 KG   COP 14,500  Desc. COP 500",
      "GASEOSA NARANJ    2 UND    COP 5,000",
      "Hielo             2 UND    COP 1,000",
      "",
      "DESCUENTO TOTAL: COP 500",
      "MOTIVO: cortesia",
      "TOTAL: COP 20,500",
      "",
      "Pago: Efectivo",
      "",
      "================================",
      "DOCUMENTO INFORMATIVO",
      "",
      "NO CONSTITUYE FACTURA DE VENTA",
      "NI DOCUMENTO EQUIVALENTE.",
      "",
      "NO ES VALIDO COMO SOPORTE FISCAL.",
      "================================",
      "",
      "Gracias por su compra.",
      "Generado por TIKRO Brio",
  };
  // Comparing the full vector also checks the order, the blank separators and the line count.
  EXPECT_EQ(receipt_pdf_lines(receipt(sale.id)), expected);
  // The column header pins the layout: "Cant." starts at column 16 and "Total" at column 28, and
  // item lines are padded to match.
  EXPECT_EQ(expected[10].find("Cant."), 16u);
  EXPECT_EQ(expected[10].find("Total"), 28u);
}

// No receipt settings are stored here, so the header falls back to the store's own name, "Tienda
// Principal".
TEST_F(ReceiptServiceTest, ThePdfOfASaleOpensInAnIndependentReader) {
  const Sale sale = sell({sale_item(soda_, "1", "2500")});
  const std::string pdf = receipt_pdf(receipt(sale.id));
  // An exit code of 0 from the external checker means the file's structure is accepted by a reader
  // other than our own code.
  EXPECT_EQ(testing::qpdf_check(pdf).exit_code, 0);
  const std::string text = testing::pdf_text(pdf);
  for (const std::string& line : {std::string("Tienda Principal"), "No. " + receipt_number(sale.id),
                                 std::string("GASEOSA NARANJ"), std::string("Generado por TIKRO Brio")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
  }
  // The full 20-character name must be absent, which proves the PDF cuts it rather than wrapping
  // it.
  EXPECT_EQ(text.find("GASEOSA NARANJA"), std::string::npos);
}

// A setting that is blank after trimming counts as absent. The address setting then falls back to
// the store's address column. A null store address gives an empty address, as in the "no
// parameters" case.
TEST_F(ReceiptServiceTest, HeaderFallbacks) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    const char* store_address;  // nullptr: NULL
    std::string store_name, address, phone, slogan, closing;
  };
  // In the trimmed case all five settings are kept and win over the store's "Carrera 7". In the
  // blank case only the address has a fallback; phone and slogan become empty and the closing
  // message takes its default.
  const Case cases[] = {
      {"no parameters", {}, nullptr, "Tienda Principal", "", "", "", "Gracias por su compra."},
      {"blank parameters",
       {{"receipt_commercial_name", "   "}, {"receipt_address", "  "}, {"receipt_footer_message", " \t "},
        {"receipt_logo", "  "}, {"receipt_phone", " "}},
       "Carrera 7", "Tienda Principal", "Carrera 7", "", "", "Gracias por su compra."},
      {"parameters trimmed",
       {{"receipt_commercial_name", " Billar El Taco "}, {"receipt_address", " Calle 1 "},
        {"receipt_footer_message", " Vuelva pronto "}, {"receipt_logo", " Lema "}, {"receipt_phone", " 555 "}},
       "Carrera 7", "Billar El Taco", "Calle 1", "555", "Lema", "Vuelva pronto"},
  };
  // One sale serves every case, because the header is read again from the settings each time the
  // receipt is built.
  const Sale sale = sell({sale_item(soda_, "1", "2500")});
  for (const auto& c : cases) {
    // Every setting is reset to empty first, so a value from an earlier case cannot leak into the
    // next one.
    for (const char* key : {"receipt_commercial_name", "receipt_address", "receipt_footer_message", "receipt_logo",
                            "receipt_phone"}) {
      db_.set_setting(key, "");
    }
    for (const auto& [key, value] : c.settings) db_.set_setting(key, value);
    // A null pointer becomes SQL NULL; any other value is bound as text.
    db_.execute("UPDATE stores SET address = ? WHERE id = ?",
                {c.store_address ? std::optional<std::string>(c.store_address) : std::nullopt, store_});
    const Receipt r = receipt(sale.id);
    EXPECT_EQ(r.store_name, c.store_name) << c.name;
    EXPECT_EQ(r.address, c.address) << c.name;
    EXPECT_EQ(r.phone, c.phone) << c.name;
    EXPECT_EQ(r.slogan, c.slogan) << c.name;
    EXPECT_EQ(r.closing_message, c.closing) << c.name;
    // The tax id comes from the store's code, and none of the receipt settings change it.
    EXPECT_EQ(r.store_code, "STORE-001") << c.name;
  }
}

// This test erases what the sale stored about the unit it was sold in, and it blanks the soda
// product's own unit.
TEST_F(ReceiptServiceTest, LinesSoldWithoutAUnitTakeTheProductsUnit) {
  const Sale sale = sell({sale_item(cheese_, "0.5", "10000"), sale_item(soda_, "2", "2500")});
  // Commits so the edited rows are what the receipt read sees.
  s_->execute("UPDATE sale_details SET sale_unit = NULL, sold_quantity = NULL WHERE sale_id = ?", {sale.id});
  s_->execute("UPDATE products SET unit = '' WHERE id = ?", {soda_});
  s_->commit();
  const Receipt r = receipt(sale.id);
  ASSERT_EQ(r.lines.size(), 2u);
  // The expected labels stay "0.5 KG" and "2 UND" even after the soda product's unit was blanked.
  EXPECT_EQ(r.lines[0].quantity_label, "0.5 KG");
  EXPECT_EQ(r.lines[1].quantity_label, "2 UND");
  // No discount was typed and none applies, so the optional discount on the line is empty.
  EXPECT_FALSE(r.lines[0].discount);
}

TEST_F(ReceiptServiceTest, AnUnknownSaleIsNotFound) {
  // The refusal here carries a Spanish message rather than a snake_case code.
  EXPECT_EQ(testing::refusal([&] { ReceiptService(*s_).read_receipt(999999); }), "Venta no encontrada");
}

// 2 × 1234.5 = 2469, less the 100 discount, gives 2369. With the store currency set to USD,
// amounts carry the "USD" prefix and two decimals, while COP amounts elsewhere print with none.
TEST_F(ReceiptServiceTest, AmountsAreInTheStoreCurrency) {
  db_.set_setting("store_currency", "USD");
  const Sale sale = sell({sale_item(soda_, "2", "1234.5", std::nullopt, "100")});
  const Receipt r = receipt(sale.id);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].amount, "USD 2,369.00");
  EXPECT_EQ(r.lines[0].discount, "USD 100.00");
  EXPECT_EQ(r.total, "USD 2,369.00");
  EXPECT_EQ(r.discount_total, "USD 100.00");
  EXPECT_EQ(r.discount_reason, "cortesia");
}

TEST(ReceiptValues, NumberDateQuantityAndPaymentLabels) {
  // The number is zero-padded to eight digits; a nine-digit id is printed whole, not cut.
  EXPECT_EQ(receipt_number(42), "TK-00000042");
  EXPECT_EQ(receipt_number(123456789), "TK-123456789");

  struct DateCase {
    const char* zone;
    const char* utc;
    const char* printed;
  };
  // In Bogota (UTC−5), 05:07:59 UTC is 00:07 local, which prints as 12:07 AM: seconds are dropped,
  // not rounded. 17:30 UTC is 12:30 PM. 2025-01-01 04:59 UTC is still 31/12/2024 locally.
  const DateCase dates[] = {
      {"America/Bogota", "2025-03-05 19:07:00", "05/03/2025 02:07 PM"},
      {"America/Bogota", "2025-03-05 05:07:59", "05/03/2025 12:07 AM"},  // 00:07 local
      {"America/Bogota", "2025-03-05 17:30:00", "05/03/2025 12:30 PM"},  // 12:30 local
      {"America/Bogota", "2025-03-05 16:59:00", "05/03/2025 11:59 AM"},
      {"America/Bogota", "2025-01-01 04:59:00", "31/12/2024 11:59 PM"},  // the UTC day is the next one
      {"Europe/Madrid", "2025-07-01 10:00:00", "01/07/2025 12:00 PM"},   // summer time, UTC+2
      {"UTC", "2025-07-01 00:00:00", "01/07/2025 12:00 AM"},
  };
  for (const auto& c : dates) {
    // Each guard restores the previous zone when its loop iteration ends.
    testing::EnvGuard tz("TZ", c.zone);
    EXPECT_EQ(receipt_date(*core::parse_utc_storage(c.utc)), c.printed) << c.zone << " " << c.utc;
  }

  struct QuantityCase {
    const char* quantity;
    const char* unit;
    const char* label;
  };
  // Trailing zeros and a trailing decimal point are dropped: "1.250" becomes "1.25" and "0.000"
  // becomes "0".
  const QuantityCase quantities[] = {
      {"2.000", "UND", "2 UND"},   {"0.500", "KG", "0.5 KG"}, {"1500.000", "GR", "1500 GR"},
      {"10.000", "UND", "10 UND"}, {"1.250", "LB", "1.25 LB"}, {"0.000", "UND", "0 UND"},
  };
  for (const auto& c : quantities) {
    EXPECT_EQ(receipt_quantity_label(d(c.quantity), c.unit), c.label) << c.quantity;
  }

  // Card and transfer share one label, and an unknown method such as "bold" is printed as given.
  const std::pair<const char*, const char*> payments[] = {
      {"cash", "Efectivo"},        {"card", "Transferencia bancaria"}, {"transfer", "Transferencia bancaria"},
      {"mixed", "Pago mixto"},     {"credit", "Fiado"},                {"bold", "bold"},
  };
  for (const auto& [method, label] : payments) EXPECT_EQ(receipt_payment_label(method), label) << method;
}

// This receipt is built by hand to test layout alone. It has HTML-special characters, a
// 20-character name, a two-byte "ñ" and a 15-character quantity label. It has no slogan, yet index
// 2 still holds the NIT line, so the slogan keeps its line slot.
Receipt sample_receipt() {
  Receipt r;
  r.sale_id = 42;
  r.number = receipt_number(42);
  r.store_name = "Tienda <b>Uno</b>";
  r.store_code = "900.123";
  r.address = "Calle 5 & 6";
  r.phone = "555";
  r.closing_message = "Gracias por su compra.";
  r.date = "05/03/2025 02:07 PM";
  r.lines = {{"ABCDEFGHIJKLMNOPQRST", "1.5 KG", "COP 14,500", "COP 500"},
             {"<b>Ron</b> \"añejo\"", "12345678901 UND", "COP 1", std::nullopt}};
  r.discount_total = "COP 500";
  r.discount_reason = "Sin descuento";
  r.total = "COP 14,501";
  r.payment_label = "Pago mixto";
  return r;
}

TEST(ReceiptLayout, PdfLinesAreCutAndPaddedByCodePoints) {
  const auto lines = receipt_pdf_lines(sample_receipt());
  // 31 lines: one fewer than the first test's 32, because this receipt has two items instead of
  // three.
  ASSERT_EQ(lines.size(), 31u);
  // The 20-letter name is cut to its first 14 letters and padded to the quantity column.
  EXPECT_EQ(lines[11], "ABCDEFGHIJKLMN   1.5 KG   COP 14,500  Desc. COP 500");
  // 14 code points of the name (ñ is one), 8 of the quantity label.
  EXPECT_EQ(lines[12], "<b>Ron</b> \"añ 12345678        COP 1");
  // The line is 36 code points long but 37 bytes, since "ñ" takes two bytes in UTF-8. Padding
  // therefore counts code points, not bytes.
  EXPECT_EQ(core::utf8_length(lines[12]), 36u);
}

TEST(ReceiptLayout, TheTaxIdFallsBackWhenTheStoreIsGone) {
  Receipt r = sample_receipt();
  // A missing store code prints "Sin dato" on both forms.
  r.store_code = std::nullopt;
  EXPECT_EQ(receipt_pdf_lines(r)[2], "NIT: Sin dato");
  EXPECT_NE(receipt_html(r, false).find("NIT: Sin dato"), std::string::npos);
  r.store_code = "";
  // An empty code prints as empty in the PDF, yet the page below still shows "Sin dato", so the
  // two forms treat "" differently.
  EXPECT_EQ(receipt_pdf_lines(r)[2], "NIT: ");
  EXPECT_NE(receipt_html(r, false).find("NIT: Sin dato"), std::string::npos);
}

// The page escapes <, >, & and the double quote in stored text. It shows names and quantity labels
// whole, without the PDF's 14- and 8-code-point cuts. The HTML text keeps the stored case and
// leaves capitals to the style sheet.
TEST(ReceiptLayout, ThePageEscapesStoredTextsAndShowsWholeNames) {
  const std::string page = receipt_html(sample_receipt(), false);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("Tienda &lt;b&gt;Uno&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;Ron&lt;/b&gt; &quot;añejo&quot;"), std::string::npos);
  EXPECT_NE(page.find("Calle 5 &amp; 6"), std::string::npos);
  EXPECT_NE(page.find(">ABCDEFGHIJKLMNOPQRST<"), std::string::npos);
  EXPECT_NE(page.find(">12345678901 UND<"), std::string::npos);
  EXPECT_NE(page.find("<title>Comprobante TK-00000042</title>"), std::string::npos);
  EXPECT_NE(page.find("Comprobante informativo TK-00000042"), std::string::npos);
  EXPECT_NE(page.find("Desc. COP 500"), std::string::npos);
  EXPECT_NE(page.find("text-transform: uppercase"), std::string::npos);
  EXPECT_EQ(page.find("TIENDA"), std::string::npos) << "capitals come from the style sheet only";
  // The page size is set for 80 mm wide paper of any length.
  EXPECT_NE(page.find("size: 80mm auto"), std::string::npos);
}

// The print script goes only into pages built with the autoprint flag. It prints 350 ms after the
// page's load event.
TEST(ReceiptLayout, OnlyAnAutoprintPageCarriesTheScript) {
  const std::string plain = receipt_html(sample_receipt(), false);
  const std::string printing = receipt_html(sample_receipt(), true);
  EXPECT_EQ(plain.find("<script"), std::string::npos);
  ASSERT_NE(printing.find("<script"), std::string::npos);
  EXPECT_NE(printing.find("setTimeout(function () { window.print(); }, 350)"), std::string::npos);
  EXPECT_NE(printing.find("addEventListener(\"load\""), std::string::npos);
}

}  // namespace
}  // namespace tikro::services
