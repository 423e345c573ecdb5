/*
 * Reads, checks and stores a store's printer setting as JSON text through SystemSettingsService,
 * and holds the checks that keep a host, device or queue to local places. Reading is lenient:
 * missing text, unparsable text, a wrongly typed value or an unknown kind all give
 * default-constructed settings, whose kind is "none". Saving refuses a bad field before anything
 * is written, then reads the stored text back through read_printer_settings. The caller therefore
 * gets what any later read returns.
 */
#include "backend/services/printer_settings.hpp"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

constexpr std::string_view kPrinterSettingsDescription = "Impresora de comprobantes de la tienda (JSON).";

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  std::size_t label = 0;
  bool has_letter = false;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
    // A hyphen counts like a letter, so "10-1" is taken as a name while "10.1" is not.
    has_letter = has_letter || letter || c == '-';
    if (++label > 63) return false;
  }
  // All digits and dots is an address, never a name.
  return has_letter;
}

}  // namespace

std::string printer_settings_key(std::int64_t store_id) { return "store:" + std::to_string(store_id) + ":printer"; }

std::string_view code_page_name(EscPosCodePage page) { return page == EscPosCodePage::cp858 ? "CP858" : "CP850"; }

bool is_local_ipv4(std::uint32_t a) {
  return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
}

bool is_local_printer_host(std::string_view host) {
  in_addr address{};
  const std::string text(host);
  // inet_pton returns 1 only for a full dotted IPv4 address, and ntohl puts it in host order for
  // the bit tests. Anything else is judged as a name, which rejects IPv6 text because of its
  // colons.
  if (inet_pton(AF_INET, text.c_str(), &address) == 1) return is_local_ipv4(ntohl(address.s_addr));
  return is_host_name(host);
}

// Example: "/dev/usb/lp7" and "/dev/usb/lp42" pass; "/dev/usb/lp", "/dev/usb/lp100" and
// "/dev/usb/lp1/x" fail.
bool is_usb_printer_device(std::string_view path) {
  constexpr std::string_view prefix = "/dev/usb/lp";
  if (!path.starts_with(prefix)) return false;
  const std::string_view number = path.substr(prefix.size());
  if (number.empty() || number.size() > 2) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// 1 to 127 characters, each an ASCII letter, digit, underscore, hyphen or dot; spaces and slashes
// are refused.
bool is_cups_queue_name(std::string_view queue) {
  if (queue.empty() || queue.size() > 127) return false;
  for (char c : queue) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

PrinterSettings read_printer_settings(db::Session& session, std::int64_t store_id) {
  PrinterSettings settings;
  const auto stored = SystemSettingsService(session).get(printer_settings_key(store_id));
  if (!stored) return settings;
  // With exceptions off, bad text parses to a discarded value, which is not an object, so the
  // defaults are returned.
  const nlohmann::json json = nlohmann::json::parse(*stored, nullptr, false);
  if (!json.is_object()) return settings;
  try {
    PrinterSettings read;
    // json.value throws a type_error when a key is present with another type; that is caught below
    // and the whole setting reads as unset.
    read.kind = json.value("kind", std::string(kPrinterNone));
    read.host = json.value("host", "");
    read.port = json.value("port", kDefaultPrinterPort);
    read.device = json.value("device", "");
    read.queue = json.value("queue", "");
    // Any paper width other than 58, including a stored 70, reads as 80.
    read.paper_mm = json.value("paper_mm", 80) == 58 ? 58 : 80;
    // Only the exact text "CP850" selects CP850; anything else reads as CP858.
    read.code_page = json.value("code_page", "CP858") == "CP850" ? EscPosCodePage::cp850 : EscPosCodePage::cp858;
    read.print_after_sale = json.value("print_after_sale", false);
    read.open_drawer_on_cash = json.value("open_drawer_on_cash", false);
    read.qr_code = json.value("qr_code", false);
    // An unknown kind discards everything read, rather than returning its other fields.
    if (read.kind == kPrinterNone || read.kind == kPrinterNetwork || read.kind == kPrinterUsb ||
        read.kind == kPrinterCups) {
      return read;
    }
  } catch (const nlohmann::json::exception&) {
    // A value of the wrong type: as if nothing were stored.
  }
  return settings;
}

PrinterSettings save_printer_settings(db::Session& session, std::int64_t store_id, const PrinterSettings& settings) {
  const std::string& kind = settings.kind;
  if (settings.paper_mm != 58 && settings.paper_mm != 80) core::refuse(kPrinterPaperInvalid);
  // A host is checked whenever one is given, not only for the network kind, so no stored field
  // holds a non-local host. The network kind with an empty host fails is_host_name.
  if ((!settings.host.empty() || kind == kPrinterNetwork) && !is_local_printer_host(settings.host)) {
    core::refuse(kPrinterHostInvalid);
  }
  if ((!settings.device.empty() || kind == kPrinterUsb) && !is_usb_printer_device(settings.device)) {
    core::refuse(kPrinterDeviceInvalid);
  }
  if ((!settings.queue.empty() || kind == kPrinterCups) && !is_cups_queue_name(settings.queue)) {
    core::refuse(kPrinterQueueInvalid);
  }
  // The code page is stored by name through code_page_name, the form read_printer_settings
  // expects.
  const nlohmann::json json = {{"kind", kind},
                               {"host", settings.host},
                               {"port", settings.port},
                               {"device", settings.device},
                               {"queue", settings.queue},
                               {"paper_mm", settings.paper_mm},
                               {"code_page", code_page_name(settings.code_page)},
                               {"print_after_sale", settings.print_after_sale},
                               {"open_drawer_on_cash", settings.open_drawer_on_cash},
                               {"qr_code", settings.qr_code}};
  SystemSettingsService(session).set(printer_settings_key(store_id), json.dump(), kPrinterSettingsDescription);
  // Reading back applies the same defaults a later read would, so the returned settings match what
  // is stored.
  return read_printer_settings(session, store_id);
}

}  // namespace tikro::services
