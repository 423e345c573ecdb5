#pragma once
// The two printed forms of a receipt (receipt_service.hpp):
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
#include <vector>

#include "backend/services/receipt_service.hpp"

namespace tikro::services {

std::vector<std::string> receipt_pdf_lines(const Receipt& receipt);
// core::pdf_document of the lines above.
std::string receipt_pdf(const Receipt& receipt);
// "comprobante-tikro-{sale_id}.pdf"
std::string receipt_pdf_file_name(std::int64_t sale_id);

std::string receipt_html(const Receipt& receipt, bool autoprint);

}  // namespace tikro::services
