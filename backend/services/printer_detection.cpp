/*
 * Lists the system's CUPS destinations, drops virtual printers by name and device substrings, and
 * picks one usable physical printer. `read_cups_printers` turns each destination's options into a
 * PrinterRecord through `printer_record_from_cups`. `classify_printers` then filters, selects and
 * words the status. `check_system_printers` chains the two.
 */
#include "backend/services/printer_detection.hpp"

#include <cups/cups.h>

#include <array>
#include <string_view>

#include "backend/core/ascii.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::services {
namespace {

// Names and ports are lowercased before matching, so these parts are lowercase. Any substring
// matches, e.g. "Microsoft Print to PDF" contains "pdf".
constexpr std::array<std::string_view, 7> kVirtualNameParts = {
    "pdf", "xps", "fax", "onenote", "document writer", "print to file", "microsoft office"};
// Ports of the other system's virtual printers, and devices of CUPS's.
constexpr std::array<std::string_view, 5> kVirtualPortParts = {"portprompt", "nul:", "shrfax", "pdf", "file:"};

constexpr int kCupsStoppedState = 5;
constexpr int kCupsConnectMilliseconds = 3000;
constexpr double kCupsAnswerSeconds = 5.0;

// The `auto` parameter makes this a template over any range of string-view-convertible parts.
bool contains_any(const std::string& text, auto parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// A missing option reads as empty, so an absent state or accepting flag leaves the printer online.
std::string option(const std::map<std::string, std::string>& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

}  // namespace

bool is_virtual_printer(const PrinterRecord& printer) {
  return contains_any(core::ascii_lower(printer.name), kVirtualNameParts) ||
         contains_any(core::ascii_lower(printer.port), kVirtualPortParts);
}

PrinterCheck classify_printers(const std::vector<PrinterRecord>& records) {
  std::vector<const PrinterRecord*> physical;
  for (const auto& record : records) {
    if (!is_virtual_printer(record)) physical.push_back(&record);
  }
  const PrinterRecord* selected = nullptr;
  // First choice is the first online default printer. Failing that, it is the first online
  // physical one; offline printers are never chosen. With [PDF, A offline default, B online] it
  // picks B.
  for (const auto* printer : physical) {
    if (!printer->offline && printer->is_default) {
      selected = printer;
      break;
    }
  }
  for (const auto* printer : physical) {
    if (selected != nullptr) break;
    if (!printer->offline) selected = printer;
  }

  PrinterCheck check;
  for (const auto* printer : physical) {
    // The list holds every physical printer, offline ones too, with names stripped and blank names
    // left out. The chosen name is used unstripped.
    std::string name = core::strip_whitespace(printer->name);
    if (!name.empty()) check.printers.push_back(std::move(name));
  }
  if (selected != nullptr) {
    const std::string name = selected->name.empty() ? std::string(kUnnamedPrinter) : selected->name;
    check.available = true;
    check.name = name;
    check.status = kPrinterDetectedPrefix + name;
  } else {
    // Installed physical printers that are all offline get their own status, distinct from having
    // none.
    check.status = physical.empty() ? kNoPhysicalPrinter : kPrinterInstalledUnavailable;
  }
  return check;
}

PrinterRecord printer_record_from_cups(const std::string& name, bool is_default,
                                       const std::map<std::string, std::string>& options) {
  // The port field holds the device URI, which is why "file:" is among the virtual port parts.
  PrinterRecord record{name, option(options, "device-uri"), is_default, false};
  const std::string state = option(options, "printer-state");
  const std::string accepting = core::ascii_lower(option(options, "printer-is-accepting-jobs"));
  record.offline = state == std::to_string(kCupsStoppedState) || accepting == "false";
  return record;
}

std::optional<std::vector<PrinterRecord>> read_cups_printers() {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kCupsConnectMilliseconds, nullptr);
  if (http == nullptr) return std::nullopt;
  // A server that stops answering ends the reading instead of holding the thread.
  httpSetTimeout(http, kCupsAnswerSeconds, [](http_t*, void*) { return 0; }, nullptr);
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http, &dests);
  // Computed right after the call: no destinations together with an error beyond the OK range
  // means the read failed, not that there are no printers.
  const bool failed = count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING;
  std::vector<PrinterRecord> records;
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    // Only base destinations are kept, so a printer is not listed once per instance.
    if (dest.instance != nullptr) continue;  // an instance is its printer again
    std::map<std::string, std::string> options;
    for (int j = 0; j < dest.num_options; ++j) options[dest.options[j].name] = dest.options[j].value;
    records.push_back(printer_record_from_cups(dest.name, dest.is_default != 0, options));
  }
  cupsFreeDests(count, dests);
  httpClose(http);
  if (failed) return std::nullopt;
  return records;
}

PrinterCheck check_system_printers() {
  auto records = read_cups_printers();
  // An unreadable CUPS server yields a default PrinterCheck, not classify_printers' "no physical
  // printer" result.
  if (!records) return PrinterCheck{};
  return classify_printers(*records);
}

}  // namespace tikro::services
