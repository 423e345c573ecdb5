#pragma once
// Which printers this computer has, for the local status: the operating
// system's printer records, classified. A virtual printer (a PDF or file
// writer, a fax, a document writer) is never offered; a physical one is
// usable unless it is offline, stopped or in an error state. The selected
// printer is the first usable one marked default, else the first usable one.
//
// On Linux the records come from CUPS: each destination with its state
// (printer-state 5 is stopped), "printer-is-accepting-jobs" and device URI.
// A destination whose device is a file or a PDF writer is virtual; a stopped
// one, or one that rejects jobs, is unusable. With no CUPS server the check
// is "not checked", never an error.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tikro::services {

inline constexpr const char* kPrinterNotChecked = "No comprobado";
inline constexpr const char* kPrinterInstalledUnavailable = "Instalada pero no disponible";
inline constexpr const char* kNoPhysicalPrinter = "No hay impresora fisica conectada";
inline constexpr const char* kPrinterDetectedPrefix = "Detectada: ";
inline constexpr const char* kUnnamedPrinter = "Impresora detectada";

// One printer as the operating system describes it.
struct PrinterRecord {
  std::string name;
  std::string port;  // the port name, or the device URI
  bool is_default = false;
  bool offline = false;  // offline, stopped, rejecting jobs or in an error state
};

struct PrinterCheck {
  bool available = false;
  std::optional<std::string> name;
  std::string status = kPrinterNotChecked;
  std::vector<std::string> printers;  // trimmed non-empty names of the physical printers
};

bool is_virtual_printer(const PrinterRecord& printer);
// The classification above over the records (in the system's order).
PrinterCheck classify_printers(const std::vector<PrinterRecord>& records);

// A CUPS destination's record from its name, default flag and options
// ("printer-state", "printer-is-accepting-jobs", "device-uri").
PrinterRecord printer_record_from_cups(const std::string& name, bool is_default,
                                       const std::map<std::string, std::string>& options);

// The destinations of the local CUPS server; nothing when it cannot be
// reached. Blocks for up to a few seconds: never on a request thread.
std::optional<std::vector<PrinterRecord>> read_cups_printers();

// classify_printers over read_cups_printers(); without CUPS, "not checked".
PrinterCheck check_system_printers();

}  // namespace tikro::services
