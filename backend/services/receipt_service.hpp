#pragma once
// The informative proof of purchase ("comprobante informativo") of a stored
// sale: the values both printed forms show, read on request from the sale
// and its lines, the sale's store and the receipt parameters; nothing is
// stored. Amounts are money-formatted in the store currency; the date is the
// sale's creation time in the machine's local time. The two forms themselves
// are laid out by receipt_layout.hpp.
//
// A sale that does not exist is refused with kReceiptSaleNotFound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kReceiptSaleNotFound = "Venta no encontrada";
inline constexpr std::string_view kReceiptDefaultStoreName = "TIKRO Brio";
inline constexpr std::string_view kReceiptNoTaxId = "Sin dato";
inline constexpr std::string_view kReceiptNoDiscountReason = "Sin descuento";
inline constexpr std::string_view kReceiptDefaultUnit = "UND";

struct ReceiptLine {
  std::string product_name;             // a free line's own name, else the product's current name
  std::string quantity_label;           // "1.5 KG"
  std::string amount;                   // the line total, money-formatted
  std::optional<std::string> discount;  // the line discount, money-formatted, when above 0
};

struct Receipt {
  std::int64_t sale_id = 0;
  std::string number;                     // "TK-00000042"
  std::string store_name;                 // commercial name, else the store's name, else "TIKRO Brio"
  std::string slogan;                     // empty when there is none
  std::optional<std::string> store_code;  // the tax id; none when the sale's store does not exist
  std::string address;
  std::string phone;
  std::string closing_message;
  std::string date;  // "05/03/2025 02:07 PM"
  std::vector<ReceiptLine> lines;
  std::string discount_total;   // money-formatted
  std::string discount_reason;  // or "Sin descuento"
  // Only when the sale charged IVA: the base it was charged on (the
  // subtotal) and the IVA, money-formatted.
  std::optional<std::string> tax_base;
  std::optional<std::string> tax;
  std::string total;            // money-formatted
  std::string payment_label;
};

// "TK-" and the sale id in 8 digits, zero-padded.
std::string receipt_number(std::int64_t sale_id);
// dd/mm/yyyy hh:mm AM|PM on the 12-hour clock, in local time.
std::string receipt_date(core::UtcTime created_at);
// The quantity without trailing zeros or exponent, a blank and the unit.
std::string receipt_quantity_label(const core::Decimal& quantity, std::string_view unit);
// The Spanish label of a stored payment method; an unknown one as it is.
std::string receipt_payment_label(std::string_view payment_method);

class ReceiptService {
 public:
  explicit ReceiptService(db::Session& session) : session_(session) {}

  // Reads only; never commits.
  // With `store_id`, a sale of another store is not found either.
  Receipt read_receipt(std::int64_t sale_id, std::optional<std::int64_t> store_id = std::nullopt);

 private:
  db::Session& session_;
};

}  // namespace tikro::services
