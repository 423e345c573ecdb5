#pragma once
// The receipt in the thermal printer's own language (ESC/POS), laid out from
// the same texts as the PDF and the 80 mm page (receipt_layout.hpp).
//
// A document starts with ESC @ (initialise) and ESC t (the code page), and
// ends with a feed and a partial cut. Text is sent in the chosen code page;
// a character it does not hold is printed as "?". 80 mm paper takes 48
// columns of font A, 58 mm paper 42 columns of font B. The store name and the
// total are bold and of double height; product lines are columns of name,
// quantity and amount, and a name too long for its column takes whole lines
// of its own above them.
#include <cstddef>
#include <string>
#include <string_view>

#include "backend/services/receipt_service.hpp"

namespace tikro::services {

enum class EscPosCodePage { cp858, cp850 };

struct EscPosOptions {
  int paper_mm = 80;  // 58 or 80
  EscPosCodePage code_page = EscPosCodePage::cp858;
  bool qr_code = false;      // the receipt number as a QR code under the total
  bool open_drawer = false;  // the drawer pulse before the cut
};

// 48 for 80 mm paper, 42 otherwise.
std::size_t escpos_columns(int paper_mm);
// The ESC t argument of the code page: 19 for CP858, 2 for CP850.
int escpos_code_page_number(EscPosCodePage page);
// UTF-8 text in the code page; what it cannot hold (and malformed UTF-8)
// becomes "?", control characters a blank.
std::string escpos_encode(std::string_view text, EscPosCodePage page);

std::string receipt_escpos(const Receipt& receipt, const EscPosOptions& options);
// A short page that shows the columns, the accents the code page prints and
// the cut: what a shop prints to check its printer.
std::string escpos_test_page(std::string_view store_name, const EscPosOptions& options);
// Initialise, then the pulse on the drawer's pin 2 (ESC p 0 25 250).
std::string escpos_drawer_pulse();

}  // namespace tikro::services
