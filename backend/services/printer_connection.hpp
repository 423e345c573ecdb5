#pragma once
// Sending bytes to a store's printer, within time limits: 3 s to connect and
// 5 s in all, by default. Blocks its thread for up to the limit, so it is
// never called on a thread that answers requests (core::run_outbound).
//
//  - network: raw TCP to host:port. A host name is resolved on a thread of
//    its own within the connect limit, and only an address of this machine
//    or its local network is dialled. Before the bytes, the printer is asked
//    for its paper sensor (DLE EOT 4); a printer that does not answer, or
//    reports the paper out, is not sent anything.
//  - usb: the line printer device, opened only when its path is a USB line
//    printer's and it is a character device.
//  - cups: a raw job on the local CUPS server's queue.
//
// A printer that cannot take the bytes throws PrinterUnavailable with a
// Spanish reason for the screen.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/services/printer_settings.hpp"

namespace tikro::services {

inline constexpr std::string_view kPrinterUnavailable = "printer_unavailable";

class PrinterUnavailable : public std::runtime_error {
 public:
  explicit PrinterUnavailable(const std::string& reason) : std::runtime_error(reason) {}
  std::string reason() const { return what(); }
};

struct PrinterLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds total{5000};
};

void send_to_printer(const PrinterSettings& printer, std::string_view bytes, const PrinterLimits& limits = {});

// Whether the printer answers now (connected and, on the network, reported
// its paper), without printing; nothing when it does, else the reason.
std::optional<std::string> check_printer(const PrinterSettings& printer, const PrinterLimits& limits = {});

// "network 192.168.1.50:9100", "usb /dev/usb/lp0", "cups Caja", "none".
std::string printer_description(const PrinterSettings& printer);

}  // namespace tikro::services
