/*
 * Declares the records of the store settings: currency, business mode, credit limit, sale tax,
 * counter mode and receipt parameters, each with its defaults. It also maps the tax and receipt
 * records to and from their service types. The allowed currencies and modes come from service
 * constants, so these records accept whatever values those constants hold.
 */
#include "backend/schemas/system_settings.hpp"

#include <nlohmann/json.hpp>

namespace tikro::schemas {
namespace {

// Copies the service's currency list into the vector that enum_field takes.
std::vector<std::string> store_currencies() {
  return {services::kStoreCurrencies.begin(), services::kStoreCurrencies.end()};
}

}  // namespace

const RecordSchema kStoreCurrencyUpdate{"StoreCurrencyUpdate", {enum_field("currency", store_currencies())}};

const RecordSchema kBusinessModeSettings{
    "BusinessModeSettings",
    {enum_field("mode", {std::string(services::kRetailMode), std::string(services::kBilliardsMode)})
         .optional(std::string(services::kRetailMode))}};

// The maximum debt is a non-negative integer that defaults to 0.
const RecordSchema kCreditSettingsUpdate{"CreditSettingsUpdate", {int_field("max_debt").ge("0").optional(0)}};

const RecordSchema kSaleTaxSettingsUpdate{
    "SaleTaxSettings",
    {bool_field("charges_tax").optional(false), decimal_field("rate").ge("0").le("1").decimal_places(4).optional("0.19")}};

const RecordSchema kCounterSettingsUpdate{"CounterSettings", {bool_field("sell_without_register").optional(false)}};

services::SaleTaxSettings sale_tax_settings_update(const Record& record) {
  // The values are given in member order: charges_tax first, then rate.
  return {record.boolean("charges_tax"), record.decimal("rate")};
}

nlohmann::json sale_tax_settings_read(const services::SaleTaxSettings& tax) {
  // The answer sends both the stored rate and the service's effective rate, each as normalized
  // decimal text rather than as a number.
  return {{"charges_tax", tax.charged},
          {"rate", tax.rate.normalized_string()},
          {"effective_rate", tax.effective_rate().normalized_string()}};
}

// Every field is optional. Texts default to empty, except the footer message and the default cash
// register, which take service constants.
const RecordSchema kReceiptParametersUpdate{
    "ReceiptParametersUpdate",
    {
        string_field("commercial_name").optional(""),
        string_field("phone").optional(""),
        string_field("address").optional(""),
        string_field("logo").optional(""),
        string_field("footer_message").optional(std::string(services::kDefaultReceiptFooterMessage)),
        bool_field("auto_print").optional(false),
        string_field("default_cash_register").optional(std::string(services::kCounterCashRegisterName)),
    }};

services::ReceiptParametersUpdate receipt_parameters_update(const Record& record) {
  services::ReceiptParametersUpdate update;
  update.commercial_name = record.string("commercial_name");
  update.phone = record.string("phone");
  update.address = record.string("address");
  update.logo = record.string("logo");
  update.footer_message = record.string("footer_message");
  // auto_print defaults to false when omitted.
  update.auto_print = record.boolean("auto_print");
  update.default_cash_register = record.string("default_cash_register");
  return update;
}

nlohmann::json receipt_parameters_read(const services::ReceiptParameters& parameters) {
  return nlohmann::json{{"commercial_name", parameters.commercial_name},
                        {"phone", parameters.phone},
                        {"address", parameters.address},
                        {"logo", parameters.logo},
                        {"footer_message", parameters.footer_message},
                        {"auto_print", parameters.auto_print},
                        {"default_cash_register", parameters.default_cash_register}};
}

}  // namespace tikro::schemas
