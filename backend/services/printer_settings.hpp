#pragma once
// Where a store's receipts print: its printer setting, kept as JSON text in
// app_settings under "store:{store_id}:printer" and read through
// SystemSettingsService. A store without one has no printer ("none").
//
// Only places on this machine or its local network are accepted: a host is
// an IPv4 address of a loopback, private or link-local network, or a plain
// host name (checked again once resolved, see printer_connection.hpp); a
// device is a USB line printer, /dev/usb/lp0 to /dev/usb/lp99, and no other
// path; a CUPS queue is a plain queue name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/database/session.hpp"
#include "backend/services/receipt_escpos.hpp"

namespace tikro::services {

inline constexpr std::string_view kPrinterNone = "none";
inline constexpr std::string_view kPrinterNetwork = "network";
inline constexpr std::string_view kPrinterUsb = "usb";
inline constexpr std::string_view kPrinterCups = "cups";

// Refusals of a printer setting.
inline constexpr std::string_view kPrinterHostInvalid = "printer_host_invalid";
inline constexpr std::string_view kPrinterDeviceInvalid = "printer_device_invalid";
inline constexpr std::string_view kPrinterQueueInvalid = "printer_queue_invalid";
inline constexpr std::string_view kPrinterPaperInvalid = "printer_paper_invalid";  // neither 58 nor 80 mm

inline constexpr int kDefaultPrinterPort = 9100;

struct PrinterSettings {
  std::string kind = std::string(kPrinterNone);
  std::string host;  // network
  int port = kDefaultPrinterPort;
  std::string device;  // usb
  std::string queue;   // cups
  int paper_mm = 80;   // 58 or 80
  EscPosCodePage code_page = EscPosCodePage::cp858;
  bool print_after_sale = false;
  bool open_drawer_on_cash = false;
  bool qr_code = false;

  EscPosOptions escpos(bool open_drawer = false) const { return {paper_mm, code_page, qr_code, open_drawer}; }
};

// "store:{store_id}:printer".
std::string printer_settings_key(std::int64_t store_id);
// "CP858" / "CP850".
std::string_view code_page_name(EscPosCodePage page);

// Whether the host may be printed to: an IPv4 address of 127.0.0.0/8,
// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or 169.254.0.0/16, or a host name
// of letters, digits, hyphens and dots (no address of another form).
bool is_local_printer_host(std::string_view host);
bool is_local_ipv4(std::uint32_t address_in_host_order);
// /dev/usb/lp followed by one or two digits.
bool is_usb_printer_device(std::string_view path);
bool is_cups_queue_name(std::string_view queue);

// The store's setting; nothing stored (or text that does not read as one)
// reads as "none".
PrinterSettings read_printer_settings(db::Session& session, std::int64_t store_id);
// Checks every field that is given (the fields of the other kinds are kept,
// so the form keeps them) and the one the kind needs, then stores the
// setting; commits. Refuses kPrinterHostInvalid, kPrinterDeviceInvalid,
// kPrinterQueueInvalid or kPrinterPaperInvalid.
PrinterSettings save_printer_settings(db::Session& session, std::int64_t store_id, const PrinterSettings& settings);

}  // namespace tikro::services
