#include "desktop_launcher/readiness.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "backend/api/app.hpp"
#include "backend/core/port_probe.hpp"

namespace tikro::launcher {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string health_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/health"; }

core::HttpResponse get_health(core::HttpClient& http, int port, const LaunchTimings& timings) {
  core::HttpRequest request;
  request.url = health_url(port);
  request.connect_timeout = timings.health_request_limit;
  request.timeout = timings.health_request_limit;
  request.ignore_environment_proxy = true;
  request.max_response_bytes = 64 * 1024;
  return http.send(request);
}

// Repeats `attempt` until it reports readiness, the time is up, or the
// pause is interrupted. `attempt` returns true when ready and otherwise
// leaves its problem in the text it is given.
Readiness poll_until(const std::function<bool(std::string&)>& attempt, std::chrono::milliseconds limit,
                     const LaunchTimings& timings, const Pause& pause) {
  Readiness result;
  const auto deadline = Clock::now() + limit;
  // Servers started a moment ago answer within a few hundred milliseconds:
  // the first attempts follow each other closely, so that the window does
  // not wait a whole poll interval for them.
  std::chrono::milliseconds step = std::min(timings.poll_first, timings.poll_every);
  for (;;) {
    try {
      if (attempt(result.last_problem)) {
        result.ready = true;
        result.last_problem.clear();
        return result;
      }
    } catch (const std::exception& error) {
      result.last_problem = error.what();
    }
    if (Clock::now() + step > deadline) return result;
    if (!pause(step)) {
      result.interrupted = true;
      return result;
    }
    step = std::min(step * 2, timings.poll_every);
  }
}

}  // namespace

bool port_accepts_connections(int port, std::chrono::milliseconds limit) {
  return core::accepts_connection("127.0.0.1", port, limit);
}

Readiness wait_for_pos_servers(core::HttpClient& http, int api_port, int screen_port, const LaunchTimings& timings,
                               const Pause& pause) {
  auto attempt = [&](std::string& problem) {
    const json health = json::parse(get_health(http, api_port, timings).body);
    const json screen = json::parse(get_health(http, screen_port, timings).body);
    auto text_of = [](const json& answer, const char* member) {
      return answer.is_object() && answer.contains(member) && answer[member].is_string()
                 ? answer[member].get<std::string>()
                 : std::string();
    };
    if (text_of(health, "status") == "ok" && text_of(health, "contract") == api::kApiContract &&
        text_of(screen, "screen") == "protected") {
      return true;
    }
    problem = "health=" + health.dump() + " screen=" + screen.dump();
    return false;
  };
  return poll_until(attempt, timings.pos_wait, timings, pause);
}

Readiness wait_for_setup_server(core::HttpClient& http, int api_port, const LaunchTimings& timings,
                                const Pause& pause) {
  auto attempt = [&](std::string& problem) {
    const int status = get_health(http, api_port, timings).status;
    if (status == 200) return true;
    problem = "health status " + std::to_string(status);
    return false;
  };
  return poll_until(attempt, timings.setup_wait, timings, pause);
}

}  // namespace tikro::launcher
