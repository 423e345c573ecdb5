/*
 * Builds a receipt from a stored sale, its lines, its store and the receipt parameters, and
 * formats its number, date, quantities and payment label. read_receipt first checks that the sale
 * exists and belongs to the requested store, then fills each text from a list of candidates: a
 * non-empty parameter, then the store's own value, then a fixed default. Money texts use the store
 * currency read once from the settings.
 */
#include "backend/services/receipt_service.hpp"

#include <cstdio>
#include <map>

#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {

std::string receipt_number(std::int64_t sale_id) {
  char buffer[32];
  // %08lld only sets a minimum width: sale 42 gives "TK-00000042", and an id with more than eight
  // digits keeps all of them.
  std::snprintf(buffer, sizeof buffer, "TK-%08lld", static_cast<long long>(sale_id));
  return buffer;
}

std::string receipt_date(core::UtcTime created_at) {
  // The two-digit 24-hour text compares correctly as a string, so "00" to "11" count as morning.
  // For example, 14:07 gives "14", then "02:07" and " PM".
  const bool morning = core::local_time_text(created_at, "%H") < "12";
  return core::local_time_text(created_at, "%d/%m/%Y %I:%M") + (morning ? " AM" : " PM");
}

std::string receipt_quantity_label(const core::Decimal& quantity, std::string_view unit) {
  return quantity.normalized().to_string() + " " + std::string(unit);
}

std::string receipt_payment_label(std::string_view payment_method) {
  if (payment_method == "cash") return "Efectivo";
  // Card and transfer both print as a bank transfer.
  if (payment_method == "card" || payment_method == "transfer") return "Transferencia bancaria";
  if (payment_method == "mixed") return "Pago mixto";
  if (payment_method == "credit") return "Fiado";
  return std::string(payment_method);
}

Receipt ReceiptService::read_receipt(std::int64_t sale_id, std::optional<std::int64_t> store_id) {
  auto sale = SalesService(session_).find_sale(sale_id);
  // A sale of another store throws the same error as a missing one, so a caller cannot tell the
  // two apart.
  if (!sale || (store_id && sale->store_id != *store_id)) throw core::ServiceError(std::string(kReceiptSaleNotFound));
  // With no store row, the name and address fall back below and store_code stays unset.
  auto store = session_.query_one("SELECT name, code, address FROM stores WHERE id = ?", {sale->store_id});
  SystemSettingsService settings(session_);
  const ReceiptParameters parameters = settings.receipt_parameters();
  const std::string currency = settings.store_currency();

  // The unit of each line's product, for lines sold without their own unit.
  std::map<std::int64_t, std::string> product_units;
  // The left join keeps lines with no product, and their unit maps to an empty text.
  for (const db::Row& row : session_.query(
           "SELECT d.id, p.unit FROM sale_details d LEFT JOIN products p ON p.id = d.product_id WHERE d.sale_id = ?",
           {sale_id})) {
    product_units[row.get_int("id")] = row.optional_text("unit").value_or("");
  }

  // Returns the first non-empty text, or an empty one when every text is empty.
  auto first_of = [](std::initializer_list<std::string> texts) {
    for (const auto& text : texts) {
      if (!text.empty()) return text;
    }
    return std::string();
  };
  const std::string store_name = store ? store->optional_text("name").value_or("") : "";
  const std::string store_address = store ? store->optional_text("address").value_or("") : "";

  Receipt receipt;
  receipt.sale_id = sale->id;
  receipt.number = receipt_number(sale->id);
  receipt.store_name =
      first_of({core::strip_whitespace(parameters.commercial_name), store_name, std::string(kReceiptDefaultStoreName)});
  receipt.slogan = core::strip_whitespace(parameters.logo);
  if (store) receipt.store_code = store->optional_text("code").value_or("");
  receipt.address = first_of({core::strip_whitespace(parameters.address), store_address});
  receipt.phone = core::strip_whitespace(parameters.phone);
  receipt.closing_message = first_of(
      {core::strip_whitespace(parameters.footer_message), std::string(kDefaultReceiptFooterMessage)});
  receipt.date = receipt_date(sale->created_at);
  for (const SaleDetail& detail : sale->details) {
    ReceiptLine line;
    line.product_name = detail.product_name;
    // The sold quantity and unit take precedence over the stored quantity and the product's unit.
    // A line sold without a unit and with no product prints "UND".
    line.quantity_label = receipt_quantity_label(detail.sold_quantity.value_or(detail.quantity),
                                                 first_of({detail.sale_unit.value_or(""), product_units[detail.id],
                                                           std::string(kReceiptDefaultUnit)}));
    line.amount = core::format_money(detail.total, currency);
    // A line discount appears only when it is strictly above zero.
    if (detail.discount_total > core::Decimal()) line.discount = core::format_money(detail.discount_total, currency);
    receipt.lines.push_back(std::move(line));
  }
  receipt.discount_total = core::format_money(sale->discount_total, currency);
  receipt.discount_reason = first_of({sale->discount_reason.value_or(""), std::string(kReceiptNoDiscountReason)});
  // The IVA base and IVA are set only when tax is positive, so the layouts can omit both lines
  // otherwise.
  if (sale->tax_total.sign() > 0) {
    receipt.tax_base = core::format_money(sale->subtotal, currency);
    receipt.tax = core::format_money(sale->tax_total, currency);
  }
  receipt.total = core::format_money(sale->total, currency);
  receipt.payment_label = receipt_payment_label(sale->payment_method);
  return receipt;
}

}  // namespace tikro::services
