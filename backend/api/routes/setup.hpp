#pragma once
// Routes under /api/setup: the first-run registration of the store
// administrator, its status, and the connection check of the setup screen.
// Present in both roles. Access by peer address:
//   local only    the peer is "127.0.0.1", "::1" or "localhost", else 403
//                 "activation_panel_local_only";
//   setup access  no restriction in the POS role, local only otherwise.
// Changing the cloud address in the POS role also takes a logged-in store
// administrator: it decides where the installation's credential and its
// backups go. In the setup role, where no user exists yet, local is enough.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/api/router.hpp"
#include "backend/services/nimbra_api_client.hpp"
#include "backend/services/update_service.hpp"

namespace tikro::api {

inline constexpr const char* kActivationPanelLocalOnly = "activation_panel_local_only";

struct SetupRoutesConfig {
  std::string tikro_mode;  // "pos": the POS role; "activation": hands over after registration
  int pos_api_port = 8011;
  std::filesystem::path recovery_marker;
  // The installation's cloud credential and the outgoing client of the
  // connection check; the address is the store's own setting.
  std::string cloud_client_secret;
  std::shared_ptr<core::HttpClient> http = core::default_http_client();
  services::UpdateService* updates = nullptr;
  // Called after a successful registration in the "activation" mode, with
  // the POS port; the application's is services::schedule_pos_role_switch.
  std::function<void(int port)> switch_to_pos_role;
};

void register_setup_routes(Router& router, SetupRoutesConfig config);

}  // namespace tikro::api
