// When the launcher takes its servers for ready, against scripted servers on
// loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop_launcher/readiness.hpp"
#include "tests/support/fake_peer.hpp"

namespace tikro::launcher {
namespace {

using namespace std::chrono_literals;

// Short limits keep each failing case to about 1.5 s, with a 100 ms poll interval and 1 s per
// health request.
LaunchTimings quick_timings() {
  LaunchTimings t;
  t.pos_wait = 1500ms;
  t.setup_wait = 1500ms;
  t.poll_every = 100ms;
  t.health_request_limit = 1000ms;
  return t;
}

// A loopback port that nothing listens on (bound, never listened, released).
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads which one. Closing
  // the socket without listen leaves the port with no listener, so a connection to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

constexpr const char* kOurHealth =
    R"({"status":"ok","app":"TIKRO Brio","mode":"local","contract":"tikro-brio-pos-2026-06-products-v2"})";

TEST(Readiness, PosServersAreReadyOnlyWithTheContractTextAndAProtectedScreen) {
  struct Case {
    const char* what;
    std::string api_body;
    std::string screen_body;
    bool ready;
    std::string problem_part;
  };
  // Ready needs both answers: status "ok" with exactly our contract text, and a gateway reporting
  // "screen":"protected". last_problem must quote the part that failed.
  const Case cases[] = {
      {"ours", kOurHealth, R"({"status":"ok","screen":"protected"})", true, ""},
      {"another contract", R"({"status":"ok","contract":"tikro-brio-pos-2025-01"})",
       R"({"status":"ok","screen":"protected"})", false, "health={\"contract\":\"tikro-brio-pos-2025-01\""},
      {"status not ok", R"({"status":"starting","contract":"tikro-brio-pos-2026-06-products-v2"})",
       R"({"status":"ok","screen":"protected"})", false, "\"status\":\"starting\""},
      {"a screen that is not ours", kOurHealth, R"({"status":"ok"})", false, "screen={\"status\":\"ok\"}"},
      {"an answer that is not JSON", kOurHealth, "<html>hola</html>", false, "parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakePeer api, screen;
    api.answer("/health", testing::PeerAnswer(200, c.api_body));
    screen.answer("/health", testing::PeerAnswer(200, c.screen_body));
    core::CurlHttpClient http;
    int pauses = 0;
    // The callback counts pauses without sleeping; returning true means keep waiting.
    Readiness r = wait_for_pos_servers(http, api.port(), screen.port(), quick_timings(), [&](auto) {
      ++pauses;
      return true;
    });
    EXPECT_EQ(r.ready, c.ready);
    EXPECT_FALSE(r.interrupted);
    // For the ready case problem_part is empty, and find("") returns 0, so the check always passes
    // there.
    EXPECT_NE(r.last_problem.find(c.problem_part), std::string::npos) << r.last_problem;
    if (!c.ready) {
      EXPECT_GE(pauses, 5) << "kept trying until the time was up";
    }
  }
}

TEST(Readiness, SetupServerNeedsA200AndAStopEndsTheWait) {
  testing::FakePeer setup;
  setup.answer("/health", testing::PeerAnswer(200, "{}"));
  core::CurlHttpClient http;
  auto never_stop = [](auto) { return true; };
  EXPECT_TRUE(wait_for_setup_server(http, setup.port(), quick_timings(), never_stop).ready);

  setup.answer("/health", testing::PeerAnswer(503, "{}"));
  std::vector<long long> pauses;
  // This callback really sleeps, so the recorded pauses are the ones the wait would take in real
  // time.
  Readiness busy = wait_for_setup_server(http, setup.port(), quick_timings(), [&](std::chrono::milliseconds pause) {
    pauses.push_back(pause.count());
    std::this_thread::sleep_for(pause);
    return true;
  });
  EXPECT_FALSE(busy.ready);
  EXPECT_EQ(busy.last_problem, "health status 503");
  // A server started a moment ago is asked again soon, then every poll interval.
  ASSERT_GE(pauses.size(), 6u) << ::testing::PrintToString(pauses);
  // The expected pauses double from 25 ms until they reach poll_every, which is 100 ms in
  // quick_timings, and stay there.
  EXPECT_EQ(std::vector<long long>(pauses.begin(), pauses.begin() + 6),
            (std::vector<long long>{25, 50, 100, 100, 100, 100}));

  // Returning false at the first pause stops the wait, which reports interrupted and still keeps
  // the refused connection as its problem.
  Readiness nobody = wait_for_setup_server(http, closed_port(), quick_timings(), [](auto) { return false; });
  EXPECT_FALSE(nobody.ready);
  EXPECT_TRUE(nobody.interrupted);
  EXPECT_FALSE(nobody.last_problem.empty());
}

TEST(Readiness, PortProbeSeesListeners) {
  testing::FakePeer peer;
  EXPECT_TRUE(port_accepts_connections(peer.port(), 300ms));
  EXPECT_FALSE(port_accepts_connections(closed_port(), 300ms));
}

}  // namespace
}  // namespace tikro::launcher
