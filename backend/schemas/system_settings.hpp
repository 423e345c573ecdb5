#pragma once
// Request and response records of the system settings API.
#include <nlohmann/json_fwd.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::schemas {

// StoreCurrencyUpdate: currency, exactly one of the store currencies (upper case).
extern const RecordSchema kStoreCurrencyUpdate;
// BusinessModeSettings: mode, "retail" (default) or "billiards".
extern const RecordSchema kBusinessModeSettings;
// CreditSettingsUpdate: max_debt, integer >= 0, default 0.
extern const RecordSchema kCreditSettingsUpdate;
// SaleTaxSettings: charges_tax (default false), rate decimal 0 to 1 with at
// most 4 decimals (default 0.19).
extern const RecordSchema kSaleTaxSettingsUpdate;
// CounterSettings: sell_without_register (default false).
extern const RecordSchema kCounterSettingsUpdate;
// ReceiptParametersUpdate: the seven receipt fields, each with its default
// when left out (a write is a full replacement).
extern const RecordSchema kReceiptParametersUpdate;

services::SaleTaxSettings sale_tax_settings_update(const Record& record);
// SaleTaxSettingsRead: charges_tax, rate and effective_rate (decimal texts).
nlohmann::json sale_tax_settings_read(const services::SaleTaxSettings& tax);

services::ReceiptParametersUpdate receipt_parameters_update(const Record& record);
// ReceiptParametersRead.
nlohmann::json receipt_parameters_read(const services::ReceiptParameters& parameters);

}  // namespace tikro::schemas
