/*
 * Declares the records for creating a sale and for the sale queries, and turns a validated sale
 * record into the service's SaleCreate. Item lines and cash denominations are nested records held
 * by shared pointers, and kSaleCreate's array fields point to them. A sale is rendered in two
 * forms. sale_read sends amounts and quantities as text through money_text and quantity_text.
 * sale_history_read sends JSON numbers and uses other keys, such as product_name, status and
 * refunded.
 */
#include "backend/schemas/sales.hpp"

#include "backend/core/decimal_json.hpp"
#include "backend/schemas/field_values.hpp"
#include "backend/schemas/inventory.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::schemas {
namespace {

// Every money field of a sale refuses negative amounts.
FieldRule sale_money_field(std::string name) { return money_field(std::move(name)).ge("0"); }

const std::shared_ptr<const RecordSchema> kSaleItemCreate = std::make_shared<const RecordSchema>(
    "SaleItemCreate", std::vector<FieldRule>{
                          int_field("product_id").nullable().optional(),
                          string_field("manual_name").nullable().optional(),
                          decimal_field("quantity").gt("0").decimal_places(3).max_digits(14),
                          string_field("sale_unit").nullable().optional(),
                          sale_money_field("unit_price"),
                          sale_money_field("discount_total").optional("0"),
                      });

// Each entry of a cash breakdown counts bills or coins of one value, between 1 and 100000 pieces.
const std::shared_ptr<const RecordSchema> kCashReceivedDenomination = std::make_shared<const RecordSchema>(
    "CashReceivedDenomination", std::vector<FieldRule>{
                                    enum_field("type", {"bill", "coin"}),
                                    int_field("value").gt("0"),
                                    int_field("quantity").ge("1").le("100000"),
                                });


}  // namespace

const RecordSchema kSaleCreate{
    "SaleCreate",
    {
        int_field("store_id"),
        int_field("user_id"),
        int_field("customer_id").nullable().optional(),
        int_field("cash_register_id").nullable().optional(),
        string_field("payment_method").optional("cash"),
        decimal_field("tax_rate").ge("0").le("1").decimal_places(4).nullable().optional(),
        date_field("credit_due_date").nullable().optional(),
        // Read and ignored: only an administrator's verified code authorises
        // credit, and the engine decides the customer's discount itself.
        bool_field("allow_credit_override").optional(false),
        sale_money_field("cash_received").optional("0"),
        sale_money_field("transfer_received").optional("0"),
        sale_money_field("cash_tendered").nullable().optional(),
        array_field("cash_breakdown", object_field("item").record(kCashReceivedDenomination))
            .max_length(11)
            .optional(nlohmann::json::array()),
        bool_field("customer_discount_applied").optional(false),
        sale_money_field("general_discount").optional("0"),
        string_field("discount_reason").nullable().optional(),
        string_field("admin_code").min_length(8).max_length(8).nullable().optional(),
        array_field("items", object_field("item").record(kSaleItemCreate)),
    }};

const RecordSchema kSaleListQuery{"SaleListQuery", {int_field("store_id").nullable().optional()}};
const RecordSchema kSaleHistoryQuery{"SaleHistoryQuery",
                                     {int_field("store_id"), int_field("user_id").nullable().optional()}};

services::SaleCreate sale_create(const Record& record) {
  services::SaleCreate data;
  // The store is the caller's; store_id is read for the record's shape only.
  data.user_id = record.integer("user_id");
  // An optional integer stays empty when its field is null or omitted.
  data.customer_id = record.optional_integer("customer_id");
  data.cash_register_id = record.optional_integer("cash_register_id");
  data.payment_method = record.string("payment_method");
  data.tax_rate = record.optional_decimal("tax_rate");
  // The date is converted only when one was sent.
  if (!record.is_null("credit_due_date")) data.credit_due_date = record_date(record, "credit_due_date");
  data.cash_received = record.decimal("cash_received");
  data.transfer_received = record.decimal("transfer_received");
  data.cash_tendered = record.optional_decimal("cash_tendered");
  // An empty breakdown is skipped, leaving the request's list empty.
  if (!record.value("cash_breakdown").empty()) {
    for (const Record& entry : record.records("cash_breakdown")) {
      // The braced values are in the order type, value, quantity, which must follow the member
      // order of the service's denomination type.
      data.cash_breakdown.push_back({entry.string("type"), entry.integer("value"), entry.integer("quantity")});
    }
  }
  data.general_discount = record.decimal("general_discount");
  data.discount_reason = record.optional_string("discount_reason");
  data.admin_code = record.optional_string("admin_code");
  // Items are copied in request order. Each braced list follows the member order of the service's
  // item type: product_id, manual_name, quantity, sale_unit, unit_price, discount_total.
  for (const Record& item : record.records("items")) {
    data.items.push_back({item.optional_integer("product_id"), item.optional_string("manual_name"),
                          item.decimal("quantity"), item.optional_string("sale_unit"), item.decimal("unit_price"),
                          item.decimal("discount_total")});
  }
  return data;
}

// Built member by member (braced lists copy every value): it answers every
// sale made.
nlohmann::json sale_read(const services::Sale& sale) {
  nlohmann::json details = nlohmann::json::array();
  for (const auto& d : sale.details) {
    // emplace_back returns a reference to the new element, so the line is filled in place inside
    // the array.
    nlohmann::json& line = details.emplace_back(nlohmann::json::object());
    line["id"] = d.id;
    line["product_id"] = d.product_id;
    line["item_name"] = d.product_name;
    line["quantity"] = quantity_text(d.quantity);
    // sold_quantity is null when the detail has none.
    line["sold_quantity"] = d.sold_quantity ? nlohmann::json(quantity_text(*d.sold_quantity)) : nullptr;
    line["sale_unit"] = or_null(d.sale_unit);
    line["unit_price"] = money_text(d.unit_price);
    line["discount_total"] = money_text(d.discount_total);
    // discount_reason is always null in this answer.
    line["discount_reason"] = nullptr;
    line["total"] = money_text(d.total);
    line["created_at"] = core::format_iso(d.created_at);
    line["updated_at"] = core::format_iso(d.updated_at);
  }
  nlohmann::json out = nlohmann::json::object();
  out["id"] = sale.id;
  out["local_uuid"] = sale.local_uuid;
  out["store_id"] = sale.store_id;
  out["user_id"] = sale.user_id;
  out["customer_id"] = or_null(sale.customer_id);
  out["subtotal"] = money_text(sale.subtotal);
  out["discount_total"] = money_text(sale.discount_total);
  out["tax_total"] = money_text(sale.tax_total);
  out["total"] = money_text(sale.total);
  // An absent due date or amount is sent as null.
  out["credit_due_date"] = optional_date(sale.credit_due_date);
  out["credit_balance"] = money_text(sale.credit_balance);
  out["payment_method"] = sale.payment_method;
  out["cash_received"] = money_text(sale.cash_received);
  out["transfer_received"] = money_text(sale.transfer_received);
  out["cash_tendered"] = optional_money_text(sale.cash_tendered);
  out["cash_change"] = optional_money_text(sale.cash_change);
  out["cash_breakdown"] = or_null(sale.cash_breakdown);
  out["electronic_invoice_status"] = sale.electronic_invoice_status;
  out["sync_status"] = sale.sync_status;
  // The details are moved in rather than copied.
  out["details"] = std::move(details);
  out["created_at"] = core::format_iso(sale.created_at);
  out["updated_at"] = core::format_iso(sale.updated_at);
  return out;
}

// Uses braced lists, unlike sale_read, and writes amounts as JSON numbers through json_number.
nlohmann::json sale_history_read(const services::Sale& sale) {
  nlohmann::json details = nlohmann::json::array();
  for (const auto& d : sale.details) {
    details.push_back({{"id", d.id},
                       {"product_id", d.product_id},
                       {"product_name", d.product_name},
                       {"quantity", core::json_number(d.quantity)},
                       {"sold_quantity", d.sold_quantity ? core::json_number(*d.sold_quantity) : nullptr},
                       {"sale_unit", or_null(d.sale_unit)},
                       {"unit_price", core::json_number(d.unit_price)},
                       {"total", core::json_number(d.total)},
                       {"refunded", d.refunded}});
  }
  return {{"id", sale.id},
          {"user_id", sale.user_id},
          {"user_name", sale.user_name},
          {"created_at", core::format_iso(sale.created_at)},
          {"payment_method", sale.payment_method},
          {"subtotal", core::json_number(sale.subtotal)},
          {"discount_total", core::json_number(sale.discount_total)},
          {"total", core::json_number(sale.total)},
          {"status", sale.sync_status},
          {"details", details}};
}

}  // namespace tikro::schemas
