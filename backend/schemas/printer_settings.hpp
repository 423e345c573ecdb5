#pragma once
// Request and response records of a store's printer setting.
#include <nlohmann/json_fwd.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/printer_settings.hpp"

namespace tikro::schemas {

// PrinterSettings: kind ("none", "network", "usb", "cups"; default "none"),
// host, port (1 to 65535, default 9100), device, queue (trimmed texts,
// default empty), paper_mm (58 or 80, default 80), code_page ("CP858" or
// "CP850", default "CP858"), print_after_sale, open_drawer_on_cash and
// qr_code (default false). A write is a full replacement.
extern const RecordSchema kPrinterSettingsUpdate;

services::PrinterSettings printer_settings_update(const Record& record);
nlohmann::json printer_settings_read(const services::PrinterSettings& settings);

}  // namespace tikro::schemas
