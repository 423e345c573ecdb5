#pragma once
// Ports and timings of the launcher.
//
// Ports: the POS API port is the pos_api_port setting (POS_API_PORT, 8011);
// the setup API port is TIKRO_API_PORT (8010) and the screen gateway's
// TIKRO_SCREEN_PORT (5173), the same overrides the server roles read, so the
// children the launcher starts listen where it looks for them.
//
// Timings keep the product's values unless shortened for tests:
//   TIKRO_LAUNCHER_POS_WAIT_SECONDS    wait for the POS servers (60)
//   TIKRO_LAUNCHER_SETUP_WAIT_SECONDS  wait for the setup server (30)
//
// After stopping earlier instances (and only then) the launcher waits until
// their ports are free (at most `ports_release_wait`) and then until the
// store's lock is free (at most `store_release_wait`), checking every
// `release_poll_every`.
#include <chrono>

namespace tikro::launcher {

using std::chrono::milliseconds;

struct LaunchPorts {
  int pos_api = 8011;
  int setup_api = 8010;
  int screen = 5173;
};

struct LaunchTimings {
  milliseconds ports_release_wait{1200};
  milliseconds store_release_wait{800};
  milliseconds release_poll_every{20};
  milliseconds instance_command_limit{8000};
  milliseconds pos_wait{60'000};
  milliseconds setup_wait{30'000};
  milliseconds poll_first{25};  // the readiness checks' first pause, doubling up to poll_every
  milliseconds poll_every{500};
  milliseconds health_request_limit{2000};
  milliseconds port_probe_limit{300};
  milliseconds children_grace{5000};
  milliseconds child_min_wait{100};
  milliseconds child_kill_wait{2000};
  // Keeping the children running (child_supervisor.hpp).
  milliseconds supervise_every{200};
  milliseconds restart_first_delay{1000};
  milliseconds restart_max_delay{10'000};
  milliseconds restart_stable_run{30'000};
};

// Throws core::SettingsError for a value that does not parse.
LaunchPorts ports_from_settings();
LaunchTimings timings_from_environment();

}  // namespace tikro::launcher
