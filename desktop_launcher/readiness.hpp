#pragma once
// How the launcher finds out whether a server already runs on a port and
// when the servers it started are ready. Every request goes to 127.0.0.1.
#include <chrono>
#include <functional>
#include <string>

#include "backend/core/http_client.hpp"
#include "desktop_launcher/launch_options.hpp"

namespace tikro::launcher {

// Whether something accepts a TCP connection on 127.0.0.1:{port} within `limit`.
bool port_accepts_connections(int port, std::chrono::milliseconds limit);

// Sleeps between two attempts; returns false when the launcher was asked to
// stop meanwhile, which ends the wait.
using Pause = std::function<bool(std::chrono::milliseconds)>;

struct Readiness {
  bool ready = false;
  bool interrupted = false;   // the pause reported a stop
  std::string last_problem;  // of the last attempt, when not ready
};

// Ready when the API's /health has `status` "ok" and `contract` equal to the
// API contract text and the gateway's /health has `screen` "protected".
// The last problem is "health={api answer} screen={gateway answer}" or the
// text of a failed request or unreadable answer. Tries at once, then after
// pauses doubling from `timings.poll_first` up to `timings.poll_every`, for
// at most `timings.pos_wait`.
Readiness wait_for_pos_servers(core::HttpClient& http, int api_port, int screen_port, const LaunchTimings& timings,
                               const Pause& pause);

// Ready when the setup API's /health answers 200. Tries as above for at most
// `timings.setup_wait`.
Readiness wait_for_setup_server(core::HttpClient& http, int api_port, const LaunchTimings& timings,
                                const Pause& pause);

}  // namespace tikro::launcher
