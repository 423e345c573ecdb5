#pragma once
// The printed forms of a receipt (receipt_service.hpp). All of them are laid
// out from one list, receipt_texts(): what a receipt says, in order, each
// text with its part of the receipt. The forms differ only in how they show
// a part:
//
//  - the 30 text lines of the one-page PDF (plus one per sale line beyond
//    the first, and two for the IVA base and the IVA of a sale that charged it), in a fixed-width layout cut and padded by code points:
//    name 14 left-aligned, quantity 8 right-aligned, total 12 right-aligned;
//  - the printable HTML page for an 80 mm receipt printer, with every stored
//    text HTML-escaped and the store name put in capitals by the style sheet
//    only. With `autoprint` the page opens the print dialog 350 ms after it
//    has loaded; without it the page carries no script.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/receipt_service.hpp"

namespace tikro::services {

enum class ReceiptPart {
  store_name,
  slogan,        // empty when there is none
  tax_id,        // "NIT: 900-1", "NIT: Sin dato" when the store has no code
  address,
  phone,
  rule,          // a separator between the blocks
  sale_heading,  // "COMPROBANTE INFORMATIVO DE OPERACION"
  sale_number,   // "No. TK-00000042"
  date,
  column_header,
  item,          // `line` is set
  summary,       // `label`: `text` (discount total and reason, IVA base and IVA)
  total,         // `label`: `text`
  payment,       // `label`: `text`
  gap,           // an empty line in the fixed-width forms only
  notice_rule,   // opens and closes the legal notice
  notice,        // one line of the legal notice; some are empty
  closing,
  generated_by,
};

struct ReceiptText {
  ReceiptPart part;
  std::string text;
  std::string label{};
  const ReceiptLine* line = nullptr;  // into the receipt the list was made of
};

// What the receipt says, in order. The list points into `receipt`.
std::vector<ReceiptText> receipt_texts(const Receipt& receipt);

// Columns of the fixed-width forms, counted in code points: the text cut to
// `width` and filled with blanks on the right (left) up to it.
std::string receipt_column_left(std::string_view text, std::size_t width);
std::string receipt_column_right(std::string_view text, std::size_t width);

std::vector<std::string> receipt_pdf_lines(const Receipt& receipt);
// core::pdf_document of the lines above.
std::string receipt_pdf(const Receipt& receipt);
// "comprobante-tikro-{sale_id}.pdf"
std::string receipt_pdf_file_name(std::int64_t sale_id);

std::string receipt_html(const Receipt& receipt, bool autoprint);

}  // namespace tikro::services
