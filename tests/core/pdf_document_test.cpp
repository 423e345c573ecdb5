/*
 * pdf_document turns a list of text lines into a complete one-page PDF with five objects: catalog,
 * page tree, page, content stream and a Helvetica font. It then adds a cross-reference table whose
 * offsets point at each object. Lines are escaped for PDF strings and written as Latin-1, and
 * anything outside Latin-1 becomes "?". The tests compare bytes exactly, walk the cross-reference
 * table, and have qpdf and a text extractor open the result.
 */
#include "backend/core/pdf_document.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pdf_readers.hpp"

namespace tikro::core {
namespace {

// The content stream of a document: the bytes between "stream\n" and "\nendstream".
std::string content_of(const std::string& pdf) {
  // The +7 skips "stream\n" itself; both markers must be present.
  const auto begin = pdf.find("stream\n") + 7;
  return pdf.substr(begin, pdf.find("\nendstream") - begin);
}

TEST(PdfDocument, TwoLinesGiveTheExactDocument) {
  // Each xref entry is the byte offset of "N 0 obj". Object 1 starts at 9, right after the 9-byte
  // "%PDF-1.4\n", and object 2 at 58, after object 1's 49 bytes. Startxref 458 points at "xref".
  // The text starts at 50 790 with 16 points of leading, and each later line begins with T*.
  const std::string expected =
      "%PDF-1.4\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 842] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>\nendobj\n"
      "4 0 obj\n<< /Length 70 >>\nstream\n"
      "BT /F1 12 Tf 50 790 Td 16 TL (TIKRO Brio) Tj T* (Total \\(neto\\)) Tj ET\nendstream\nendobj\n"
      "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
      "xref\n0 6\n"
      "0000000000 65535 f \n"
      "0000000009 00000 n \n"
      "0000000058 00000 n \n"
      "0000000115 00000 n \n"
      "0000000241 00000 n \n"
      "0000000361 00000 n \n"
      "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n458\n%%EOF";
  EXPECT_EQ(pdf_document({"TIKRO Brio", "Total (neto)"}), expected);
}

TEST(PdfDocument, LinesAreEscapedAndWrittenInLatin1) {
  struct Case {
    std::string line;
    std::string written;  // between the parentheses of its Tj
  };
  // A backslash or parenthesis gets a backslash in front. Characters in Latin-1 become their
  // single byte, others become one "?" per character, and a byte that is not UTF-8 also becomes
  // "?".
  const std::vector<Case> cases = {
      {"Total (neto)", "Total \\(neto\\)"},
      {"C:\\caja\\", "C:\\\\caja\\\\"},
      {")(", "\\)\\("},
      {"Piña Café", "Pi\xF1" "a Caf\xE9"},   // two bytes of UTF-8 each become one
      {"5 €", "5 ?"},                        // outside Latin-1
      {"日本", "??"},                         // one "?" per character, not per byte
      {"a\xFF" "b", "a?b"},                  // a byte that is not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string content = content_of(pdf_document({c.line}));
    EXPECT_EQ(content, "BT /F1 12 Tf 50 790 Td 16 TL (" + c.written + ") Tj ET") << c.line;
  }
}

TEST(PdfDocument, StreamLengthCountsOneBytePerCharacter) {
  const std::string pdf = pdf_document({"Año 2025: 5 € (neto)"});
  const std::string content = content_of(pdf);
  // "Año 2025: 5 ? \(neto\)" in Latin-1: 22 bytes between the parentheses.
  EXPECT_EQ(content.size(), std::string("BT /F1 12 Tf 50 790 Td 16 TL () Tj ET").size() + 22);
  // The /Length entry must equal the converted byte count, not the length of the UTF-8 input.
  EXPECT_NE(pdf.find("<< /Length " + std::to_string(content.size()) + " >>"), std::string::npos);
}

TEST(PdfDocument, CrossReferencePointsAtEveryObjectAndStartxrefAtTheTable) {
  const std::string pdf = pdf_document({"Piña", "5 €", "Total (neto)", "\\"});
  const auto startxref = pdf.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  // The +10 skips "startxref\n" to the number that follows it.
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  ASSERT_EQ(pdf.compare(xref, 9, "xref\n0 6\n"), 0);
  // "xref\n0 6\n" is 9 bytes. Each entry is exactly 20 bytes, so object k's entry starts at table
  // + 20k and the trailer comes after 6 entries, at table + 120.
  const std::size_t table = xref + 9;
  EXPECT_EQ(pdf.substr(table, 20), "0000000000 65535 f \n");
  for (int object = 1; object <= 5; ++object) {
    const std::string entry = pdf.substr(table + 20 * object, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    // Each offset must land exactly on that object's "N 0 obj" line.
    EXPECT_EQ(pdf.compare(offset, 8, std::to_string(object) + " 0 obj\n"), 0) << object;
  }
  EXPECT_EQ(pdf.compare(table + 120, 7, "trailer"), 0);
  EXPECT_TRUE(pdf.ends_with("\n%%EOF"));
}

TEST(PdfDocument, IndependentReadersOpenTheDocumentAndReadItsText) {
  const std::string pdf = pdf_document({"Piña Café l'eau", "Total (neto)", "C:\\caja", "Precio: 5€"});
  // qpdf_check and pdf_text are external readers, so the document must be valid PDF in practice
  // and not only match expected bytes.
  const auto check = testing::qpdf_check(pdf);
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;

  const std::string text = testing::pdf_text(pdf);
  // The € comes back as "?", while the Latin-1 letters, the escaped parentheses and the backslash
  // read as written.
  for (const char* line : {"Piña Café l'eau", "Total (neto)", "C:\\caja", "Precio: 5?"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
  }
}

TEST(PdfDocument, LinesBelowThePageStayOnOnePage) {
  std::vector<std::string> lines;
  for (int k = 0; k < 80; ++k) lines.push_back("Linea " + std::to_string(k));
  const std::string pdf = pdf_document(lines);
  EXPECT_EQ(testing::qpdf_check(pdf).exit_code, 0);
  EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
  // A second "/Type /Page /" is searched for after the first. "/Type /Pages /Kids" does not match
  // it, so finding one would mean a second page object.
  EXPECT_EQ(pdf.find("/Type /Page /", pdf.find("/Type /Page /") + 1), std::string::npos);
  // 790 - 16 * 49 = 6: line 49 is the last one at or above the bottom edge.
  const std::string text = testing::pdf_text(pdf);
  EXPECT_NE(text.find("Linea 49"), std::string::npos);
  // Line k sits at y = 790 - 16k, so "Linea 50" falls at -10, below the page, and the extractor
  // does not find it.
  EXPECT_EQ(text.find("Linea 50"), std::string::npos);
}

}  // namespace
}  // namespace tikro::core
