/*
 * Declares the checked record for a store's printer setting, turns it into
 * services::PrinterSettings, and writes the setting back as JSON. Every field has a default, so a
 * body may leave out any of them and still produce a complete setting.
 */
#include "backend/schemas/printer_settings.hpp"

#include <nlohmann/json.hpp>

namespace tikro::schemas {

const RecordSchema kPrinterSettingsUpdate{
    "PrinterSettings",
    {
        enum_field("kind", {"none", "network", "usb", "cups"}).optional("none"),
        string_field("host").trim().max_length(253).optional(""),
        int_field("port").ge("1").le("65535").optional(services::kDefaultPrinterPort),
        string_field("device").trim().max_length(64).optional(""),
        string_field("queue").trim().max_length(127).optional(""),
        int_field("paper_mm").ge("58").le("80").optional(80),
        enum_field("code_page", {"CP858", "CP850"}).optional("CP858"),
        bool_field("print_after_sale").optional(false),
        bool_field("open_drawer_on_cash").optional(false),
        bool_field("qr_code").optional(false),
    }};

services::PrinterSettings printer_settings_update(const Record& record) {
  services::PrinterSettings settings;
  settings.kind = record.string("kind");
  settings.host = record.string("host");
  // The cast to int cannot narrow, because the schema holds port to 1 to 65535 and paper_mm to 58
  // to 80.
  settings.port = static_cast<int>(record.integer("port"));
  settings.device = record.string("device");
  settings.queue = record.string("queue");
  settings.paper_mm = static_cast<int>(record.integer("paper_mm"));
  // Only CP858 and CP850 pass the enum, so anything other than CP850 here is CP858.
  settings.code_page =
      record.string("code_page") == "CP850" ? services::EscPosCodePage::cp850 : services::EscPosCodePage::cp858;
  settings.print_after_sale = record.boolean("print_after_sale");
  settings.open_drawer_on_cash = record.boolean("open_drawer_on_cash");
  settings.qr_code = record.boolean("qr_code");
  return settings;
}

// code_page is sent as its name, through code_page_name.
nlohmann::json printer_settings_read(const services::PrinterSettings& settings) {
  return {{"kind", settings.kind},
          {"host", settings.host},
          {"port", settings.port},
          {"device", settings.device},
          {"queue", settings.queue},
          {"paper_mm", settings.paper_mm},
          {"code_page", services::code_page_name(settings.code_page)},
          {"print_after_sale", settings.print_after_sale},
          {"open_drawer_on_cash", settings.open_drawer_on_cash},
          {"qr_code", settings.qr_code}};
}

}  // namespace tikro::schemas
