// The hand-over from the setup role to the POS role: the port probe, and the
// whole switch with the built program, whose setup server must start a POS
// server on the port it was told and then end.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/core/port_probe.hpp"
#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/security/totp.hpp"
#include "backend/services/pos_role_switch.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A listening loopback socket on a free port, closed on destruction.
class Listener {
 public:
  // Binds to the loopback address with port zero, which the zero-filled address already holds, so
  // the kernel picks a free port; getsockname then reads the chosen port back into the same
  // struct. On any failure the test gets a non-fatal failure and port_ stays 0. A descriptor that
  // was opened is still closed by the destructor. SOCK_CLOEXEC keeps the socket out of processes
  // the tests start.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Used as the input size for bind and as the in/out size for getsockname.
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
      return;
    }
    // sin_port is in network byte order, so it is converted before it is stored.
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  // Setting fd_ to -1 makes a second call, including the one from the destructor, do nothing.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_;
  // Stays 0 when setup failed; a probe of port 0 is one of the cases expected to be refused.
  int port_ = 0;
};

// The table expects a connection only to a numeric loopback address with a live listener. Port 0
// and 70000, which lie outside the TCP range of 1 to 65535, are expected to fail.
TEST(PortProbe, SeesOnlyAListeningServer) {
  Listener listening;
  // Nothing is listening on this port, so the probe of it must report false.
  const int closed = testing::free_port();
  struct Case {
    std::string host;
    int port;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1", listening.port(), true},
      {"127.0.0.1", closed, false},
      {"localhost", listening.port(), false},  // numeric addresses only
      {"127.0.0.1", 0, false},
      {"127.0.0.1", 70000, false},
  };
  for (const auto& c : cases) {
    // The streamed host and port name the failing row, since every row runs through this one
    // assertion.
    EXPECT_EQ(core::accepts_connection(c.host, c.port, kPosProbeLimit), c.accepted) << c.host << ":" << c.port;
  }
}

// The port reaches the child only as the decimal text of POS_API_PORT, and the working folder is
// passed through unchanged, including its space. Only the exact text "activation" switches roles;
// a change of case, a trailing space, an empty mode or "pos" do not.
TEST(PosRoleSwitch, TheCommandNamesThePortAndTheRole) {
  auto command = pos_server_command("/opt/tikro/TIKRO-Brio", 18123, "/data/TIKRO Brio");
  EXPECT_EQ(command.argv, (std::vector<std::string>{"/opt/tikro/TIKRO-Brio", "--serve-api"}));
  EXPECT_EQ(command.environment, (std::vector<std::pair<std::string, std::string>>{{"TIKRO_MODE", "pos"},
                                                                                    {"POS_API_PORT", "18123"}}));
  EXPECT_EQ(command.working_folder, "/data/TIKRO Brio");
  EXPECT_TRUE(switches_to_pos_role("activation"));
  for (const char* mode : {"pos", "Activation", "activation ", ""}) EXPECT_FALSE(switches_to_pos_role(mode)) << mode;
}

// The command would create "started" in the temporary folder if it were run. The false return and
// the missing file together show that a port already held by a listener stops the start.
TEST(PosRoleSwitch, ARunningServerOnThePortIsLeftAlone) {
  Listener listening;
  testing::TempDir dir;
  // A command that would leave a file behind if it were ever started.
  PosServerCommand command{{"/bin/sh", "-c", "touch started"}, {}, dir.path()};
  EXPECT_FALSE(start_pos_server_unless_listening(command, listening.port()));
  // Gives a shell that was wrongly started time to run before its file is looked for.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

// Kills every process of a group when the test ends, however it ends: the
// setup server and the POS server it leaves behind share the group.
class GroupReaper {
 public:
  // The value is negated when it is signalled, so it must be a process group id; the test passes
  // the setup process's pid.
  explicit GroupReaper(pid_t group) : group_(group) {}
  // kill(-group, SIGKILL) signals every member of the group. kill(-group, 0) then keeps succeeding
  // while any member still exists. The loop polls every 20 ms for up to 10 s, so the test ends
  // once the servers are gone or the deadline has passed.
  ~GroupReaper() {
    ::kill(-group_, SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::kill(-group_, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }

 private:
  pid_t group_;
};

httplib::Result get(int port, const std::string& path, bool from_loopback = true) {
  httplib::Client client("127.0.0.1", port);
  if (!from_loopback) client.set_interface("127.0.0.2");
  client.set_connection_timeout(2);
  client.set_read_timeout(10);
  return client.Get(path);
}

// TIKRO_API_PORT 0 lets the setup server choose its own port. The test learns that port from the
// server's error log, which is also printed when a step fails.
TEST(PosRoleSwitch, AfterRegistrationTheSetupServerEndsAndThePosServerAnswersOnItsPort) {
  testing::IsolatedEnvironment env;
  const int pos_port = testing::free_port();
  env.env().set("TIKRO_MODE", "activation");
  env.env().set("TIKRO_API_HOST", "127.0.0.1");
  env.env().set("TIKRO_API_PORT", "0");
  env.env().set("POS_API_PORT", std::to_string(pos_port));
  const auto log = env.root() / "api-activation.log";
  core::ProcessOptions options;
  options.err = core::ProcessOptions::file(log);
  auto setup = core::hidden_popen({::tikro::testing::brio_exe(), "--serve-api"}, options);
  GroupReaper reaper(setup.pid());

  // Returns 0 when no port was found, and the assertion below catches that.
  const int setup_port = testing::wait_for_listening_port(log, setup);
  ASSERT_NE(setup_port, 0) << core::read_file(log).value_or("");
  // If the two ports matched, the health probe further on could be answered by the setup server
  // instead of the POS server.
  ASSERT_NE(setup_port, pos_port);

  auto refused = get(setup_port, "/api/setup/store-admin-status", false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403) << "the setup role serves the counter PC only";

  httplib::Client client("127.0.0.1", setup_port);
  client.set_read_timeout(30);
  // Turning on two-factor makes the POS login further on ask for a second step, which uses the
  // secret returned here.
  auto registered = client.Post("/api/setup/register-store-admin",
                                R"({"full_name": "Laura Gomez", "password": "clave-segura-1", "two_factor_enabled": true})", "application/json");
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 200) << registered->body;
  const auto registration = json::parse(registered->body);
  EXPECT_EQ(registration.at("username"), "tienda.admin");

  // An exit code of 0 within 30 s shows the setup server ended by itself after asking for the
  // switch.
  EXPECT_EQ(setup.wait(30s), 0) << "the setup server ends by itself: " << core::read_file(log).value_or("");

  // The Result is empty while connections are refused. The loop retries every 100 ms for up to 60
  // s while the POS server starts.
  auto health = get(pos_port, "/health");
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !health && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    health = get(pos_port, "/health");
  }
  ASSERT_TRUE(health) << "no POS server on port " << pos_port;
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(json::parse(health->body).at("contract"), "tikro-brio-pos-2026-06-products-v2");

  // The POS role: the status is open to the network and reads the same store.
  auto status = get(pos_port, "/api/setup/store-admin-status", false);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200);
  EXPECT_EQ(json::parse(status->body).at("admin_registered"), true);
  EXPECT_EQ(json::parse(status->body).at("username"), "tienda.admin");

  // The administrator logs in there, the second step with the secret shown once.
  httplib::Client pos("127.0.0.1", pos_port);
  pos.set_read_timeout(30);
  auto login = pos.Post("/api/auth/login", R"({"username": "tienda.admin", "password": "clave-segura-1"})",
                        "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  auto challenge = json::parse(login->body);
  ASSERT_EQ(challenge.value("requires_2fa", false), true) << login->body;
  // Dividing two durations gives a count, so this is the number of whole 30-second steps since the
  // epoch, which is the step the code is derived from.
  const auto step = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch() / 30s);
  // security_code is the secret from the registration answer.
  auto code = security::totp_code(registration.at("security_code").get<std::string>(), step);
  ASSERT_TRUE(code);
  auto verified = pos.Post("/api/auth/login/verify-2fa",
                           json{{"challenge_token", challenge.at("challenge_token")}, {"code", *code}}.dump(),
                           "application/json");
  ASSERT_TRUE(verified);
  ASSERT_EQ(verified->status, 200) << verified->body;
  auto token = json::parse(verified->body);
  EXPECT_FALSE(token.at("access_token").get<std::string>().empty());
  // The token's user must carry exactly the one store_admin role.
  EXPECT_EQ(token.at("user").at("roles"), json::array({"store_admin"}));
}

}  // namespace
}  // namespace tikro::services
