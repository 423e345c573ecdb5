// The printers of the local status, from tables of printer records as the
// operating system gives them (no live CUPS server).
#include "backend/services/printer_detection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/env_guard.hpp"

namespace tikro::services {
namespace {

// One table row: the records as given, then whether a printer is usable, which name is selected,
// the status text and the list of names shown.
struct ClassificationCase {
  std::string name;
  std::vector<PrinterRecord> records;
  bool available;
  std::optional<std::string> selected;
  std::string status;
  std::vector<std::string> printers;
};

TEST(PrinterDetection, TheSelectedPrinterIsTheFirstUsablePhysicalDefaultElseTheFirstUsable) {
  // Records list a name, a URI, then whether the printer is the default and whether it is offline,
  // as the case names show. Virtual printers (PDF, fax, file, nul, XPS) never appear in the list.
  // Stopped physical ones are listed but leave nothing available. Names are trimmed (" Caja "
  // becomes "Caja"). Empty names are left out of the list, yet a usable unnamed printer is still
  // selected as "Impresora detectada".
  const ClassificationCase cases[] = {
      {"a PDF default and a physical one",
       {{"Imprimir a PDF", "cups-pdf:/", true, false}, {"Termica 80", "usb://EPSON/TM-T20", false, false}},
       true, "Termica 80", "Detectada: Termica 80", {"Termica 80"}},
      {"an offline default and a second usable one",
       {{"Caja", "usb://EPSON/TM-T20", true, true}, {"Bodega", "socket://192.168.1.50:9100", false, false}},
       true, "Bodega", "Detectada: Bodega", {"Caja", "Bodega"}},
      {"the usable default wins over an earlier usable one",
       {{"Bodega", "socket://10.0.0.5", false, false}, {"Caja", "usb://EPSON", true, false}},
       true, "Caja", "Detectada: Caja", {"Bodega", "Caja"}},
      {"only virtual printers",
       {{"Microsoft Print to PDF", "PORTPROMPT:", true, false},
        {"Fax", "SHRFAX:", false, false},
        {"Archivo", "file:///tmp/salida.prn", false, false},
        {"OneNote (Desktop)", "nul:", false, false},
        {"Microsoft XPS Document Writer", "XPSPort:", false, false}},
       false, std::nullopt, "No hay impresora fisica conectada", {}},
      {"physical printers that are all stopped",
       {{" Caja ", "usb://EPSON", true, true}, {"", "usb://STAR", false, true}},
       false, std::nullopt, "Instalada pero no disponible", {"Caja"}},
      {"a usable printer without a name", {{"", "usb://STAR", false, false}}, true, "Impresora detectada",
       "Detectada: Impresora detectada", {}},
      {"none", {}, false, std::nullopt, "No hay impresora fisica conectada", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Classification is pure over the records, so no CUPS server is involved.
    const PrinterCheck check = classify_printers(c.records);
    EXPECT_EQ(check.available, c.available);
    EXPECT_EQ(check.name, c.selected);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.printers, c.printers);
  }
}

// Per the case names, printer-state 5 (stopped) or "printer-is-accepting-jobs" false marks a
// record offline. The device-uri scheme alone marks it virtual. With no options at all the record
// is neither offline nor virtual.
TEST(PrinterDetection, CupsDestinationsBecomeRecords) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> options;
    bool offline;
    bool is_virtual;
  };
  const Case cases[] = {
      {"idle", {{"printer-state", "3"}, {"printer-is-accepting-jobs", "true"}, {"device-uri", "usb://EPSON/TM"}},
       false, false},
      {"printing", {{"printer-state", "4"}, {"printer-is-accepting-jobs", "true"}, {"device-uri", "ipp://10.0.0.3"}},
       false, false},
      {"stopped", {{"printer-state", "5"}, {"printer-is-accepting-jobs", "true"}, {"device-uri", "usb://EPSON"}},
       true, false},
      {"rejecting jobs", {{"printer-state", "3"}, {"printer-is-accepting-jobs", "false"}, {"device-uri", "usb://E"}},
       true, false},
      {"a PDF writer", {{"printer-state", "3"}, {"device-uri", "cups-pdf:/"}}, false, true},
      {"a file", {{"printer-state", "3"}, {"device-uri", "file:///dev/null"}}, false, true},
      {"no options", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name and default flag are passed in separately from the options and must come through
    // unchanged in every case.
    const PrinterRecord record = printer_record_from_cups("Caja", true, c.options);
    EXPECT_EQ(record.name, "Caja");
    EXPECT_TRUE(record.is_default);
    EXPECT_EQ(record.offline, c.offline);
    EXPECT_EQ(is_virtual_printer(record), c.is_virtual);
  }
}

TEST(PrinterDetection, WithoutACupsServerThePrintersAreNotChecked) {
  testing::EnvGuard env;
  // CUPS_SERVER is pointed at a socket path under the temp directory that nothing listens on.
  env.set("CUPS_SERVER", (std::filesystem::temp_directory_path() / "no-cups-here.sock").string());
  // libcups keeps its server per thread: a fresh thread reads the variable.
  PrinterCheck check;
  // join() finishes before check is read, so the lambda's write is complete when the assertions
  // run.
  std::thread([&] { check = check_system_printers(); }).join();
  EXPECT_FALSE(check.available);
  EXPECT_FALSE(check.name);
  // An unreachable server yields "No comprobado" and an empty list, which differs from the "No hay
  // impresora fisica conectada" status given when CUPS answers with no physical printer.
  EXPECT_EQ(check.status, "No comprobado");
  EXPECT_TRUE(check.printers.empty());
}

}  // namespace
}  // namespace tikro::services
