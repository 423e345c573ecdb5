// Sending to a printer: a stand-in network printer on loopback takes the
// bytes; printers that refuse, stay silent or are out of paper give a
// Spanish reason within the time limit; places outside the local network
// and paths outside /dev/usb/ are never reached.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <chrono>
#include <cstdlib>

#include "backend/services/printer_connection.hpp"
#include "tests/support/stand_in_printer.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono_literals;
using testing::StandInPrinter;

// Builds network-kind settings for a given port, with the host defaulting to loopback so the send
// reaches a listener started by the test. The public-address case overrides the host.
PrinterSettings network_printer(int port, std::string host = "127.0.0.1") {
  PrinterSettings printer;
  printer.kind = std::string(kPrinterNetwork);
  printer.host = std::move(host);
  printer.port = port;
  return printer;
}

// The reason send_to_printer gives; empty when it printed.
std::string send_failure(const PrinterSettings& printer, std::string_view bytes, const PrinterLimits& limits = {}) {
  // Only PrinterUnavailable is turned into its reason. Any other exception escapes and fails the
  // test. A normal return gives "", so an empty result means the bytes were handed over.
  try {
    send_to_printer(printer, bytes, limits);
  } catch (const PrinterUnavailable& error) {
    return error.reason();
  }
  return "";
}

TEST(PrinterConnection, ANetworkPrinterReceivesTheBytesAfterItsPaperIsChecked) {
  StandInPrinter printer;
  // The string length of 7 is passed explicitly so the constructor takes exactly the short
  // escape-prefixed header. The 100000 trailing bytes make the later equality check prove that the
  // whole large payload arrived intact, not just a first chunk.
  const std::string bytes = std::string("\x1b@hola\n", 7) + std::string(100000, 'x');
  EXPECT_EQ(send_failure(network_printer(printer.port()), bytes), "");
  // The listener records jobs on its own. The test waits up to 5 s for one, and ASSERT stops here
  // so front() is never called on an empty job list.
  ASSERT_TRUE(printer.wait_for_jobs(1, 5s));
  EXPECT_EQ(printer.jobs().front(), bytes);
  // check_printer returns an optional reason, so an empty optional (false) means the same printer
  // is reported usable.
  EXPECT_FALSE(check_printer(network_printer(printer.port())));
}

TEST(PrinterConnection, APrinterThatCannotPrintGivesItsReasonWithinTheLimit) {
  // Both listeners must outlive the cases below, which only hold their ports.
  StandInPrinter silent(StandInPrinter::Behaviour::silent);
  StandInPrinter no_paper(StandInPrinter::Behaviour::paper_out);
  struct Case {
    std::string name;
    PrinterSettings printer;
    std::string reason;
  };
  // Each case expects a substring of the reason, not the whole text. This lets the message carry
  // extra detail such as the host or the device path.
  const Case cases[] = {
      {"refused", network_printer(testing::closed_loopback_port()), "no acepta la conexión"},
      {"accepts, never reads", network_printer(silent.port()), "no respondió a tiempo"},
      {"out of paper", network_printer(no_paper.port()), "no tiene papel"},
      {"not configured", PrinterSettings{}, "No hay una impresora configurada"},
      {"public address", network_printer(9100, "8.8.8.8"), "no es de la red local"},
      {"usb outside /dev/usb", [] {
         PrinterSettings p;
         p.kind = std::string(kPrinterUsb);
         p.device = "/dev/null";
         return p;
       }(), "no es una impresora USB"},
      {"usb not connected", [] {
         PrinterSettings p;
         p.kind = std::string(kPrinterUsb);
         p.device = "/dev/usb/lp97";
         return p;
       }(), "No se pudo abrir la impresora USB /dev/usb/lp97"},
  };
  // Short limits keep the silent printer's case quick, since every case must finish within the
  // 1500 ms bound checked below.
  const PrinterLimits limits{300ms, 800ms};
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const std::string reason = send_failure(c.printer, "recibo", limits);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    // steady_clock is used so a wall-clock change cannot make the elapsed time look shorter or
    // longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << c.name;
    // value_or("") maps a usable result to "", so check_printer must give exactly the same reason
    // as a failed send, case by case.
    EXPECT_EQ(check_printer(c.printer, limits).value_or(""), reason) << c.name;
  }
  // The paper-out listener is reached twice: once by the send and once by the check. Every
  // recorded job must be empty, so "recibo" never reached it.
  EXPECT_TRUE(no_paper.wait_for_jobs(2, 5s));
  for (const std::string& job : no_paper.jobs()) EXPECT_EQ(job, "") << "nothing is sent to a printer without paper";
}

TEST(PrinterConnection, OnlyPlacesOfTheLocalNetworkAndUsbPrintersAreAccepted) {
  struct Case {
    std::string host;
    bool local;
  };
  const Case hosts[] = {{"127.0.0.1", true},        {"10.1.2.3", true},        {"172.16.0.9", true},
                        {"172.31.255.1", true},     {"192.168.1.50", true},    {"169.254.3.4", true},
                        {"impresora-caja", true},   {"tm-t20.local", true},    {"172.32.0.1", false},
                        {"8.8.8.8", false},         {"192.169.0.1", false},    {"", false},
                        {"1.2.3", false},           {"http://10.0.0.1", false}, {"10.0.0.1:9100", false},
                        {"impresora caja", false},  {"::1", false},            {"-.local.", false}};
  for (const auto& c : hosts) EXPECT_EQ(is_local_printer_host(c.host), c.local) << c.host;
  struct DeviceCase {
    std::string path;
    bool usb;
  };
  // Only /dev/usb/lp followed by one or two digits passes. Three digits, traversal, a trailing
  // slash, other devices, hiddev and a bare "lp" are all refused.
  const DeviceCase devices[] = {{"/dev/usb/lp0", true},       {"/dev/usb/lp12", true},   {"/dev/usb/lp123", false},
                                {"/dev/usb/../sda", false},   {"/dev/usb/lp0/", false},  {"/dev/sda", false},
                                {"/etc/passwd", false},       {"/dev/usb/hiddev0", false}, {"/dev/usb/lp", false}};
  for (const auto& c : devices) EXPECT_EQ(is_usb_printer_device(c.path), c.usb) << c.path;
}

// Needs a CUPS server and a raw queue named in TIKRO_TEST_CUPS_QUEUE.
TEST(PrinterConnection, ARawJobGoesToACupsQueue) {
  // Probes the default CUPS server with a 1000 ms timeout so a machine without CUPS skips instead
  // of failing. The connection is closed at once because only its existence matters.
  http_t* server = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 1000, nullptr);
  if (!server) GTEST_SKIP() << "no CUPS server runs on this machine (" << cupsServer() << ")";
  httpClose(server);
  const char* queue = std::getenv("TIKRO_TEST_CUPS_QUEUE");
  if (!queue) GTEST_SKIP() << "a CUPS server runs, but TIKRO_TEST_CUPS_QUEUE names no raw queue to print to";
  PrinterSettings printer;
  printer.kind = std::string(kPrinterCups);
  printer.queue = queue;
  EXPECT_EQ(send_failure(printer, "\x1b@prueba\n"), "");
  // A queue that does not exist must give a reason containing "no aceptó" rather than printing or
  // returning silently.
  printer.queue = "cola-que-no-existe";
  EXPECT_NE(send_failure(printer, "\x1b@prueba\n").find("no aceptó"), std::string::npos);
}

}  // namespace
}  // namespace tikro::services
