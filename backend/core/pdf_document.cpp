/*
 * Builds a single-page PDF in memory from text lines. append_pdf_text turns each UTF-8 line into
 * escaped Latin-1. pdf_document joins the lines into one text content stream and appends five
 * fixed objects after the header, recording each object's byte offset. ten_digits formats those
 * offsets for the cross-reference table that ends the file.
 */
#include "backend/core/pdf_document.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "backend/core/utf8.hpp"

namespace tikro::core {
namespace {

// The line as Latin-1 bytes inside a PDF literal string: "\", "(" and ")"
// escaped; "?" for what Latin-1 cannot hold.
void append_pdf_text(std::string& out, std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto [cp, size] = next_code_point(line, i);
    i += size;
    // Negative code points and anything above 0xFF each become a single '?'.
    if (cp < 0 || cp > 0xFF) {
      out += '?';
    } else if (cp == '\\' || cp == '(' || cp == ')') {
      out += '\\';
      out += static_cast<char>(cp);
    } else {
      // The double cast keeps 0x80-0xFF as that same byte, so U+00E9 becomes the single byte 0xE9.
      out += static_cast<char>(static_cast<unsigned char>(cp));
    }
  }
}

std::string ten_digits(std::size_t offset) {
  char buffer[16];
  // Xref offsets are ten zero-padded digits, so offset 9 becomes "0000000009".
  std::snprintf(buffer, sizeof buffer, "%010zu", offset);
  return buffer;
}

}  // namespace

std::string pdf_document(const std::vector<std::string>& lines) {
  // Selects font F1 at 12 pt, starts at (50, 790) and sets a leading of 16; each T* between lines
  // moves down by that leading.
  std::string content = "BT /F1 12 Tf 50 790 Td 16 TL ";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) content += " T* ";
    content += '(';
    append_pdf_text(content, lines[k]);
    content += ") Tj";
  }
  content += " ET";

  const std::array<std::string, 5> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 842] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };

  std::string pdf = "%PDF-1.4\n";
  std::array<std::size_t, 5> offsets{};
  for (std::size_t k = 0; k < objects.size(); ++k) {
    // The offset is taken before the object is appended, so it points at its "N 0 obj" line.
    offsets[k] = pdf.size();
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the free-list head; /Size 6 counts it plus the five objects.
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) pdf += ten_digits(offset) + " 00000 n \n";
  pdf += "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
  return pdf;
}

}  // namespace tikro::core
