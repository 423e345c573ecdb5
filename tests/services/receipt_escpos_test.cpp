// The receipt in ESC/POS, read back by the tests' decoder: the same lines as
// the 80 mm page, the commands around them, and the bytes of one receipt
// against a golden file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "backend/core/read_file.hpp"
#include "backend/core/utf8.hpp"
#include "backend/services/receipt_escpos.hpp"
#include "backend/services/receipt_layout.hpp"
#include "tests/support/escpos_decoder.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::services {
namespace {

// Every test here and the golden file use this receipt. It includes non-ASCII text, an ampersand,
// one line with a discount and one without. Changing any field changes the golden bytes.
Receipt escpos_sample_receipt() {
  Receipt r;
  r.sale_id = 42;
  r.number = "TK-00000042";
  r.store_name = "Tienda Ñandú";
  r.slogan = "Lo mejor del barrio";
  r.store_code = "900123-4";
  r.address = "Calle 5 # 10-20";
  r.phone = "300 123 4567";
  r.closing_message = "¡Gracias por su compra!";
  r.date = "05/03/2025 02:07 PM";
  r.lines = {{"Café molido", "1.5 KG", "COP 12.000", std::string("COP 500")},
             {"Pan & queso", "2 UND", "COP 2.000", std::nullopt}};
  r.discount_total = "COP 500";
  r.discount_reason = "Cliente frecuente";
  r.tax_base = "COP 11.765";
  r.tax = "COP 2.235";
  r.total = "COP 14.000";
  r.payment_label = "Efectivo";
  return r;
}

// The text lines a reader sees on the printable page, read from its HTML:
// table cells side by side, every other element on lines of its own.
std::vector<std::string> page_lines(const std::string& html) {
  // Only the <main> element is read. If "<main" is missing, find returns npos and substr throws
  // std::out_of_range.
  std::string body = html.substr(html.find("<main"));
  body = body.substr(0, body.find("</main>"));
  // Adjacent table cells are joined by a space, so one row of the table reads as one line, as on
  // the printed receipt.
  body = std::regex_replace(body, std::regex("</t[dh]><t[dh][^>]*>"), " ");
  body = std::regex_replace(body, std::regex("<[^>]*>"), "\n");
  // "&amp;" is decoded last so text like "&amp;lt;" ends as "&lt;" rather than being decoded twice
  // into "<".
  for (const auto& [entity, text] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}}) {
    body = std::regex_replace(body, std::regex(entity), text);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  // The text after the last newline is kept as the final piece.
  lines.push_back(body.substr(start));
  return testing::readable_lines(lines);
}

// Printed text appears among the decoder's events prefixed with "| ", which is what this searches
// for.
std::vector<std::string>::const_iterator find_line(const std::vector<std::string>& events, const std::string& text) {
  return std::find(events.begin(), events.end(), "| " + text);
}

TEST(ReceiptEscPos, PrintsTheLinesOfThePageOnEitherPaper) {
  const Receipt receipt = escpos_sample_receipt();
  for (int paper : {80, 58}) {
    // Both paper widths must print the same readable lines as the page. Each line is measured in
    // UTF-8 characters, not bytes, against the column count for that paper.
    const auto decoded = testing::decode_escpos(receipt_escpos(receipt, {.paper_mm = paper}));
    EXPECT_EQ(testing::readable_lines(decoded.lines), page_lines(receipt_html(receipt, false))) << paper << " mm";
    for (const std::string& line : decoded.lines) {
      EXPECT_LE(core::utf8_length(line), escpos_columns(paper)) << line;
    }
  }
}

TEST(ReceiptEscPos, StartsWithTheCodePageAndEndsWithTheCut) {
  struct Case {
    EscPosCodePage page;
    int paper;
    std::vector<std::string> start;
  };
  // The first three events differ by code page and by paper width. Per these rows, the font number
  // follows the paper.
  const Case cases[] = {{EscPosCodePage::cp858, 80, {"init", "code_page 19", "font 0"}},
                        {EscPosCodePage::cp850, 58, {"init", "code_page 2", "font 1"}}};
  for (const auto& c : cases) {
    const auto events =
        testing::decode_escpos(receipt_escpos(escpos_sample_receipt(), {.paper_mm = c.paper, .code_page = c.page}))
            .events;
    // With at least five events, the first three and the last two never overlap.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3), c.start);
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"feed 4", "cut 1"}));
    for (const std::string& event : events) EXPECT_FALSE(event.starts_with("??")) << event;
  }
}

TEST(ReceiptEscPos, TheStoreNameAndTheTotalAreBoldAndTall) {
  const auto events = testing::decode_escpos(receipt_escpos(escpos_sample_receipt(), {})).events;
  // The bold and size settings come just before the line and are undone just after, in reverse
  // order. The ASSERT on the position keeps line - 2 inside the events.
  for (const std::string text : {"Tienda Ñandú", "TOTAL: COP 14.000"}) {
    auto line = find_line(events, text);
    ASSERT_NE(line, events.end()) << text;
    ASSERT_GE(line - events.begin(), 2);
    EXPECT_EQ(*(line - 2), "bold 1") << text;
    EXPECT_EQ(*(line - 1), "size 1") << text;
    EXPECT_EQ(*(line + 1), "size 0") << text;
    EXPECT_EQ(*(line + 2), "bold 0") << text;
  }
  const auto address = find_line(events, "Calle 5 # 10-20");
  ASSERT_NE(address, events.end());
  EXPECT_EQ(*(address - 1), "align 1");
}

TEST(ReceiptEscPos, TheDrawerPulseAndTheQrCodeOnlyWhenAsked) {
  // Both options are switched together. Each related event must appear exactly once when asked and
  // never otherwise, and the QR data is the receipt number.
  for (bool asked : {false, true}) {
    const auto events = testing::decode_escpos(
                            receipt_escpos(escpos_sample_receipt(), {.qr_code = asked, .open_drawer = asked}))
                            .events;
    const auto count = [&](const std::string& event) { return std::count(events.begin(), events.end(), event); };
    EXPECT_EQ(count("drawer 0 25 250"), asked ? 1 : 0);
    EXPECT_EQ(count("qr_data TK-00000042"), asked ? 1 : 0);
    EXPECT_EQ(count("qr_print"), asked ? 1 : 0);
    if (asked) {  // the pulse before the cut, so the drawer opens as the paper comes out
      EXPECT_LT(std::find(events.begin(), events.end(), "drawer 0 25 250"),
                std::find(events.begin(), events.end(), "cut 1"));
    }
  }
  // The pulse on its own is an init followed by the pulse, with no text and no cut.
  EXPECT_EQ(testing::decode_escpos(escpos_drawer_pulse()).events,
            (std::vector<std::string>{"init", "drawer 0 25 250"}));
}

TEST(ReceiptEscPos, ALongNameTakesALineOfItsOwn) {
  Receipt receipt = escpos_sample_receipt();
  receipt.lines = {{"Aguardiente tradicional sin azúcar botella 750 ml", "3 UND", "COP 135.000", std::nullopt}};
  // At 58 mm the name wraps over two lines, and quantity and price follow on a third line of their
  // own.
  const auto lines = testing::readable_lines(testing::decode_escpos(receipt_escpos(receipt, {.paper_mm = 58})).lines);
  auto name = std::find(lines.begin(), lines.end(), "Aguardiente tradicional sin azúcar");
  ASSERT_NE(name, lines.end()) << "broken at the last blank within 42 columns";
  EXPECT_EQ(*(name + 1), "botella 750 ml");
  EXPECT_EQ(*(name + 2), "3 UND COP 135.000");
}

TEST(ReceiptEscPos, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case {
    std::string text;
    EscPosCodePage page;
    std::string bytes;
  };
  // Characters missing from the chosen code page become "?", a tab and an escape become spaces,
  // and a cut-off UTF-8 sequence becomes a single "?".
  const Case cases[] = {
      {"Ñandú", EscPosCodePage::cp858, "\xA5" "and\xA3"},
      {"¿Señor?", EscPosCodePage::cp850, "\xA8" "Se\xA4or?"},
      {"10 €", EscPosCodePage::cp858, "10 \xD5"},
      {"10 €", EscPosCodePage::cp850, "10 ?"},
      {"ı", EscPosCodePage::cp850, "\xD5"},
      {"ı", EscPosCodePage::cp858, "?"},
      {"茶 ok", EscPosCodePage::cp858, "? ok"},
      {"a\tb\x1b", EscPosCodePage::cp858, "a b "},
      {"bad \xC3", EscPosCodePage::cp858, "bad ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(escpos_encode(c.text, c.page), c.bytes) << c.text;
}

TEST(ReceiptEscPos, TheBytesOfOneReceiptMatchTheGoldenFile) {
  const std::string golden = testing::test_source_dir() + "/tests/services/golden/receipt_80mm_cp858.escpos";
  const std::string bytes = receipt_escpos(escpos_sample_receipt(), {.qr_code = true, .open_drawer = true});
  // With TIKRO_WRITE_GOLDEN set, the file is rewritten before it is read back, so the comparison
  // passes by construction. Without it, any change to the bytes fails.
  if (std::getenv("TIKRO_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << bytes;
  const auto expected = core::read_file(golden);
  ASSERT_TRUE(expected) << golden;
  EXPECT_EQ(bytes, *expected) << "set TIKRO_WRITE_GOLDEN=1 to rewrite it after a change that is meant";
}

TEST(ReceiptEscPos, TheTestPageShowsTheAccentsAndTheColumns) {
  // The test page at 58 mm must show the heading, the accented sample line and a 42-digit ruler,
  // and end with the cut.
  const auto decoded = testing::decode_escpos(escpos_test_page("Tienda Sur", {.paper_mm = 58}));
  const auto& lines = decoded.lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PAGINA DE PRUEBA"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Acentos: áéíóú ÁÉÍÓÚ ñÑ üÜ ¿? ¡!"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "123456789012345678901234567890123456789012"), lines.end());
  EXPECT_EQ(decoded.events.back(), "cut 1");
}

}  // namespace
}  // namespace tikro::services
