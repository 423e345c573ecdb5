/*
 * Builds the launcher's ports and timings from the settings and the environment, starting from the
 * struct defaults.
 */
#include "desktop_launcher/launch_options.hpp"

#include "backend/core/settings.hpp"
#include "desktop_launcher/environment_overrides.hpp"

namespace tikro::launcher {

LaunchPorts ports_from_settings() {
  LaunchPorts ports;
  ports.pos_api = core::settings().pos_api_port;
  // The struct default (8010, then 5173) is passed along with each variable name.
  ports.setup_api = env_port("TIKRO_API_PORT", ports.setup_api);
  ports.screen = env_port("TIKRO_SCREEN_PORT", ports.screen);
  return ports;
}

LaunchTimings timings_from_environment() {
  LaunchTimings t;
  constexpr int kDay = 86'400;
  // 60 seconds by default, bounded from 1 to 86400; the seconds convert exactly into the
  // millisecond field.
  t.pos_wait = std::chrono::seconds(env_int("TIKRO_LAUNCHER_POS_WAIT_SECONDS", 60, 1, kDay));
  t.setup_wait = std::chrono::seconds(env_int("TIKRO_LAUNCHER_SETUP_WAIT_SECONDS", 30, 1, kDay));
  return t;
}

}  // namespace tikro::launcher
