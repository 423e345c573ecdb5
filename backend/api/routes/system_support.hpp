#pragma once
// Routes under /api/system for the paired phone, the diagnostics and the
// support requests. Everything that reaches outside the request (the
// network address, the printers, the cloud, the restart) comes through the
// configuration, so tests run them without the machine's network, printers
// or processes.
//
//   GET  /mobile-pairing          store_admin      {"enabled": true, "linked"}
//   POST /mobile-pairing          store_admin, not from the phone: a new QR
//   GET  /mobile-pairing/open     anyone, ?key=    a small HTML page
//   POST /mobile-pairing/verify   anyone           the phone's token
//   GET  /network                 anyone           address and host name
//   GET  /local-status            staff            program, printers, warnings
//   POST /nimbra-test             store_admin      SystemActionRead
//   POST /restart-pos             store_admin      SystemActionRead; 409 while one is under way
//   POST /public-support-request  anyone           SystemActionRead
//   POST /support-request         staff            SystemActionRead
#include <functional>
#include <memory>
#include <string>

#include "backend/api/router.hpp"
#include "backend/core/http_client.hpp"
#include "backend/services/local_address.hpp"
#include "backend/services/printer_detection.hpp"
#include "backend/services/program_restart.hpp"

namespace tikro::api {

struct SystemSupportConfig {
  services::LocalAddressProbe address_probe = services::system_local_address_probe();
  // Runs on the outbound pool.
  std::function<services::PrinterCheck()> check_printers = services::check_system_printers;
  // The cloud's client for the connection test and the support desk.
  std::shared_ptr<core::HttpClient> http = core::default_http_client();
  std::string cloud_client_secret;
  std::string support_desk_email;
  services::ProgramRestarter* restarter = nullptr;
};

// The application's configuration: this machine, the installation's
// credential, the program's restarter.
SystemSupportConfig system_support_config();

void register_mobile_pairing_routes(Router& router, const SystemSupportConfig& config);
void register_system_support_routes(Router& router, const SystemSupportConfig& config);

}  // namespace tikro::api
