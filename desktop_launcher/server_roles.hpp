#pragma once
// The two server roles of the program, each run until SIGTERM, SIGINT or SIGHUP:
//
//   --serve-api     the API application on 0.0.0.0:{pos_api_port} (8011) when
//                   TIKRO_MODE is exactly "pos", else on 127.0.0.1:8010 (the
//                   application's own role still follows the tikro_mode
//                   setting, whose default is "pos")
//   --serve-screen  the screen gateway on 0.0.0.0:5173
//
// Overrides for tests and benchmarks: TIKRO_API_HOST and TIKRO_SCREEN_HOST
// replace the listening address; TIKRO_API_PORT replaces the setup role's
// port (the POS role's comes from the pos_api_port setting) and
// TIKRO_SCREEN_PORT the gateway's; port 0 takes a free port. The bound
// address is logged as "INFO: ... listening on HOST:PORT".
//
// Return values: 0 after a clean stop; 1 when the server cannot start; 2 for
// a configuration that cannot be read.
namespace tikro::launcher {

int serve_api();
int serve_screen();

}  // namespace tikro::launcher
