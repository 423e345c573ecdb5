#include "backend/schemas/sales.hpp"

#include "backend/core/decimal_json.hpp"
#include "backend/schemas/inventory.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::api {
namespace {

FieldRule money_field(std::string name) {
  return decimal_field(std::move(name)).ge("0").decimal_places(2).max_digits(14);
}

const std::shared_ptr<const RecordSchema> kSaleItemCreate = std::make_shared<const RecordSchema>(
    "SaleItemCreate", std::vector<FieldRule>{
                          int_field("product_id").nullable().optional(),
                          string_field("manual_name").nullable().optional(),
                          decimal_field("quantity").gt("0").decimal_places(3).max_digits(14),
                          string_field("sale_unit").nullable().optional(),
                          money_field("unit_price"),
                          money_field("discount_total").optional("0"),
                      });

const std::shared_ptr<const RecordSchema> kCashReceivedDenomination = std::make_shared<const RecordSchema>(
    "CashReceivedDenomination", std::vector<FieldRule>{
                                    enum_field("type", {"bill", "coin"}),
                                    int_field("value").gt("0"),
                                    int_field("quantity").ge("1").le("100000"),
                                });

std::string money_text(const core::Decimal& value) { return value.to_fixed(2); }
std::string quantity_text(const core::Decimal& value) { return value.to_fixed(services::kQuantityScale); }

nlohmann::json optional_money(const std::optional<core::Decimal>& value) {
  return value ? nlohmann::json(money_text(*value)) : nlohmann::json(nullptr);
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

const RecordSchema kSaleCreate{
    "SaleCreate",
    {
        int_field("store_id"),
        int_field("user_id"),
        int_field("customer_id").nullable().optional(),
        int_field("cash_register_id").nullable().optional(),
        string_field("payment_method").optional("cash"),
        decimal_field("tax_rate").ge("0").le("1").decimal_places(4).optional("0.19"),
        date_field("credit_due_date").nullable().optional(),
        bool_field("allow_credit_override").optional(false),
        money_field("cash_received").optional("0"),
        money_field("transfer_received").optional("0"),
        money_field("cash_tendered").nullable().optional(),
        array_field("cash_breakdown", object_field("item").record(kCashReceivedDenomination))
            .max_length(11)
            .optional(nlohmann::json::array()),
        bool_field("customer_discount_applied").optional(false),
        money_field("general_discount").optional("0"),
        string_field("discount_reason").nullable().optional(),
        string_field("admin_code").min_length(8).max_length(8).nullable().optional(),
        array_field("items", object_field("item").record(kSaleItemCreate)),
    }};

const RecordSchema kSaleListQuery{"SaleListQuery", {int_field("store_id").nullable().optional()}};
const RecordSchema kSaleHistoryQuery{"SaleHistoryQuery",
                                     {int_field("store_id"), int_field("user_id").nullable().optional()}};

services::SaleCreate sale_create(const Record& record) {
  services::SaleCreate data;
  data.store_id = record.integer("store_id");
  data.user_id = record.integer("user_id");
  data.customer_id = record.optional_integer("customer_id");
  data.cash_register_id = record.optional_integer("cash_register_id");
  data.payment_method = record.string("payment_method");
  if (data.payment_method == "card") data.payment_method = "transfer";
  data.tax_rate = record.decimal("tax_rate");
  if (!record.is_null("credit_due_date")) data.credit_due_date = record_date(record, "credit_due_date");
  data.allow_credit_override = record.boolean("allow_credit_override");
  data.cash_received = record.decimal("cash_received");
  data.transfer_received = record.decimal("transfer_received");
  data.cash_tendered = record.optional_decimal("cash_tendered");
  if (!record.value("cash_breakdown").empty()) {
    for (const Record& entry : record.records("cash_breakdown")) {
      data.cash_breakdown.push_back({entry.string("type"), entry.integer("value"), entry.integer("quantity")});
    }
  }
  data.customer_discount_applied = record.boolean("customer_discount_applied");
  data.general_discount = record.decimal("general_discount");
  data.discount_reason = record.optional_string("discount_reason");
  data.admin_code = record.optional_string("admin_code");
  for (const Record& item : record.records("items")) {
    data.items.push_back({item.optional_integer("product_id"), item.optional_string("manual_name"),
                          item.decimal("quantity"), item.optional_string("sale_unit"), item.decimal("unit_price"),
                          item.decimal("discount_total")});
  }
  return data;
}

nlohmann::json sale_read(const services::Sale& sale) {
  nlohmann::json details = nlohmann::json::array();
  for (const auto& d : sale.details) {
    details.push_back({{"id", d.id},
                       {"product_id", d.product_id},
                       {"item_name", d.product_name},
                       {"quantity", quantity_text(d.quantity)},
                       {"sold_quantity", d.sold_quantity ? nlohmann::json(quantity_text(*d.sold_quantity)) : nullptr},
                       {"sale_unit", or_null(d.sale_unit)},
                       {"unit_price", money_text(d.unit_price)},
                       {"discount_total", money_text(d.discount_total)},
                       {"discount_reason", nullptr},
                       {"total", money_text(d.total)},
                       {"created_at", core::format_iso(d.created_at)},
                       {"updated_at", core::format_iso(d.updated_at)}});
  }
  return {{"id", sale.id},
          {"local_uuid", sale.local_uuid},
          {"store_id", sale.store_id},
          {"user_id", sale.user_id},
          {"customer_id", or_null(sale.customer_id)},
          {"subtotal", money_text(sale.subtotal)},
          {"discount_total", money_text(sale.discount_total)},
          {"tax_total", money_text(sale.tax_total)},
          {"total", money_text(sale.total)},
          {"credit_due_date", sale.credit_due_date ? nlohmann::json(core::format_date(*sale.credit_due_date))
                                                   : nlohmann::json(nullptr)},
          {"credit_balance", money_text(sale.credit_balance)},
          {"payment_method", sale.payment_method},
          {"cash_received", money_text(sale.cash_received)},
          {"transfer_received", money_text(sale.transfer_received)},
          {"cash_tendered", optional_money(sale.cash_tendered)},
          {"cash_change", optional_money(sale.cash_change)},
          {"cash_breakdown", or_null(sale.cash_breakdown)},
          {"electronic_invoice_status", sale.electronic_invoice_status},
          {"sync_status", sale.sync_status},
          {"details", details},
          {"created_at", core::format_iso(sale.created_at)},
          {"updated_at", core::format_iso(sale.updated_at)}};
}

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

}  // namespace tikro::api
