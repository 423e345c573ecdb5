// The launcher as the user starts it: the built program, run from a private
// copy (so that stopping "earlier instances" can only reach this test's own
// processes), with a throw-away data root and free loopback ports.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/database/startup.hpp"
#include "desktop_launcher/earlier_instances.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine may be busy with other builds.
constexpr auto kPatience = 90s;

std::array<int, 3> free_ports() {
  std::array<int, 3> fds{}, ports{};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    fds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &length);
    ports[i] = ntohs(address.sin_port);
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::optional<json> health(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto res = client.Get("/health");
  if (!res) return std::nullopt;
  return json::parse(res->body, nullptr, false);
}

class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(exe.parent_path());
    std::error_code ec;
    fs::create_hard_link(::tikro::testing::brio_exe(), exe, ec);
    if (ec) fs::copy_file(::tikro::testing::brio_exe(), exe);
    auto ports = free_ports();
    pos_port = ports[0];
    setup_port = ports[1];
    screen_port = ports[2];
    iso.env().set("POS_API_PORT", std::to_string(pos_port));
    iso.env().set("TIKRO_API_PORT", std::to_string(setup_port));
    iso.env().set("TIKRO_SCREEN_PORT", std::to_string(screen_port));
    iso.env().set("TIKRO_API_HOST", "127.0.0.1");
    iso.env().set("TIKRO_SCREEN_HOST", "127.0.0.1");
    iso.env().set("TIKRO_LAUNCHER_PAUSE_MS", "50");
  }

  // Whatever happened in the test, no process of the private copy survives.
  void TearDown() override {
    ProcInstanceLister lister(exe, ::getuid());
    for (int round = 0; round < 3; ++round) {
      for (pid_t pid : lister.pids()) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
      for (auto& launcher : launchers) launcher.wait(5s);
      if (eventually([&] { return lister.pids().empty(); }, 5s)) break;
    }
    EXPECT_TRUE(lister.pids().empty());
  }

  // The reference is valid until the next start.
  core::ChildProcess& start_launcher(const std::string& name = "launcher") {
    core::ProcessOptions options;
    options.out = core::ProcessOptions::file(iso.root() / (name + ".out"));
    options.err = core::ProcessOptions::file(iso.root() / (name + ".err"));
    launchers.push_back(core::hidden_popen({exe.string()}, options));
    return launchers.back();
  }

  std::string output(const std::string& name = "launcher") {
    return core::read_file(iso.root() / (name + ".out")).value_or("") +
           core::read_file(iso.root() / (name + ".err")).value_or("");
  }
  fs::path logs() const { return iso.data_dir() / "local" / "logs"; }
  std::string launcher_log() { return core::read_file(logs() / "launcher.log").value_or(""); }
  std::string window_line() const { return "Abriendo ventana TIKRO url=http://127.0.0.1:" + std::to_string(screen_port); }

  // Waits until the launcher's log holds `count` lines that contain `text`.
  bool log_shows(const std::string& text, int count = 1) {
    return eventually([&] {
      const std::string log = launcher_log();
      int found = 0;
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
      return found >= count;
    });
  }

  // The children the launcher logged as started, by kind.
  std::vector<pid_t> started_children(const std::string& mode) {
    std::vector<pid_t> pids;
    const std::regex started("Proceso (api|screen)/" + mode + " iniciado pid=(\\d+)");
    const std::string log = launcher_log();
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it) {
      pids.push_back(std::stoi((*it)[2]));
    }
    return pids;
  }

  // Prepares the store as this program would (under its runtime secrets) and
  // adds an active store administrator.
  void add_store_administrator() {
    db::create_db_and_tables();
    {
      auto s = db::SessionLocal();
      const std::string now = core::format_utc_storage(core::utc_now());
      const std::int64_t id = s->insert_returning_id(
          R"sql(INSERT INTO users (store_id, full_name, username, password_hash, is_active, created_at, updated_at)
                VALUES (1, 'Ana Admin', 'ana', 'x', TRUE, ?, ?))sql",
          {now, now});
      s->execute(R"sql(INSERT INTO user_roles (user_id, role_id)
                       SELECT ?, id FROM roles WHERE name = 'store_admin')sql",
                 {id});
      s->commit();
    }
    db::dispose_engine();
    db::reset_engine();
    core::reset_settings_for_tests();
  }

  testing::IsolatedEnvironment iso;
  fs::path exe = iso.root() / "bin" / "TIKRO-Brio";
  int pos_port = 0, setup_port = 0, screen_port = 0;
  std::vector<core::ChildProcess> launchers;
};

TEST_F(LauncherRun, BringsUpTheServersOfTheRoleAndAStopSignalEndsAllThree) {
  struct Case {
    const char* what;
    bool administrator;
    const char* mode;
    int signal;
  };
  // SIGHUP is what a closed terminal sends: the children, in process groups of
  // their own, would not get it and would be left listening.
  const Case cases[] = {{"empty store: setup role, SIGTERM", false, "activation", SIGTERM},
                        {"empty store: setup role, SIGHUP", false, "activation", SIGHUP},
                        {"administrator: POS role, SIGINT", true, "pos", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.administrator) add_store_administrator();
    fs::remove(logs() / "launcher.log");
    core::ChildProcess& launcher = start_launcher(c.mode);
    ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output(c.mode);
    EXPECT_NE(launcher_log().find("Inicio launcher state=" + std::string(c.mode) + " exe=" + exe.string() +
                                  " frozen=false"),
              std::string::npos)
        << launcher_log();
    EXPECT_TRUE(eventually([&] { return output(c.mode).find("http://127.0.0.1:" + std::to_string(screen_port)) !=
                                        std::string::npos; }))
        << "tells the user where to open the screen: " << output(c.mode);

    const int api_port = c.administrator ? pos_port : setup_port;
    auto api = health(api_port);
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ((*api)["contract"], "tikro-brio-pos-2026-06-products-v2");
    auto screen = health(screen_port);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ((*screen)["screen"], "protected");
    const std::vector<pid_t> children = started_children(c.mode);
    ASSERT_EQ(children.size(), 2u) << launcher_log();
    EXPECT_TRUE(fs::exists(logs() / ("api-" + std::string(c.mode) + ".log")));
    EXPECT_TRUE(fs::exists(logs() / ("screen-" + std::string(c.mode) + ".log")));

    ::kill(launcher.pid(), c.signal);
    EXPECT_EQ(launcher.wait(kPatience), 0);
    for (pid_t pid : children) EXPECT_TRUE(testing::process_has_ended(pid)) << pid;
    EXPECT_NE(launcher_log().find("Ventana TIKRO cerrada por el usuario."), std::string::npos) << launcher_log();
    EXPECT_FALSE(health(api_port).has_value());
  }
}

TEST_F(LauncherRun, ASecondLauncherStopsTheFirstAndItsChildrenBeforeItStarts) {
  start_launcher("first");
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output("first");
  const std::vector<pid_t> first_children = started_children("activation");
  ASSERT_EQ(first_children.size(), 2u);

  core::ChildProcess& second = start_launcher("second");
  ASSERT_TRUE(log_shows(window_line(), 2)) << launcher_log() << output("second");
  EXPECT_EQ(launchers[0].wait(10s), -SIGKILL);
  for (pid_t pid : first_children) EXPECT_TRUE(testing::process_has_ended(pid)) << pid;
  // The second launcher started its own pair: the ports were free again.
  const std::vector<pid_t> all = started_children("activation");
  ASSERT_EQ(all.size(), 4u) << launcher_log();
  EXPECT_TRUE(health(setup_port).has_value());
  EXPECT_FALSE(second.poll().has_value());
}

TEST_F(LauncherRun, EncryptedStoreOpenedWithoutEncryptionIsQuarantinedAndSetupStarts) {
  add_store_administrator();  // an encrypted store with an administrator
  const fs::path sqlite = iso.data_dir() / "local" / "sqlite";
  ASSERT_NE(core::read_file(sqlite / "tikro_kora_pos.db").value_or("").rfind("SQLite format 3", 0), 0u)
      << "the store is encrypted";
  iso.env().set("TIKRO_SQLITE_ENCRYPTION", "off");

  start_launcher();
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output();
  EXPECT_NE(launcher_log().find("Inicio launcher state=activation"), std::string::npos) << launcher_log();
  EXPECT_TRUE(health(setup_port).has_value());

  const json marker = json::parse(core::read_file(sqlite / "recovery-required.json").value_or("{}"));
  EXPECT_NE(marker.value("reason", "").find("file is not a database"), std::string::npos) << marker.dump();
  const fs::path folder = marker.value("quarantine_dir", "");
  EXPECT_EQ(folder.parent_path(), sqlite / "quarantine");
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("\\d{8}-\\d{6}"))) << folder;
  ASSERT_TRUE(marker.contains("moved_files"));
  EXPECT_EQ(marker["moved_files"], json::array({(folder / "tikro_kora_pos.db").string()}));
  EXPECT_TRUE(std::regex_match(marker.value("created_at", ""), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_NE(marker.value("message", "").find("La base local anterior no se pudo abrir con la llave actual."),
            std::string::npos);
  EXPECT_NE(launcher_log().find("Base local ilegible puesta en cuarentena: {"), std::string::npos);
  // The new store is a plain, empty one.
  EXPECT_EQ(core::read_file(sqlite / "tikro_kora_pos.db").value_or("").rfind("SQLite format 3", 0), 0u);
  EXPECT_NE(core::read_file(folder / "tikro_kora_pos.db").value_or("").rfind("SQLite format 3", 0), 0u);
}

TEST_F(LauncherRun, AForeignServerOnThePosPortEndsTheLauncherWithOneUnlessStoppedFirst) {
  struct Case {
    const char* what;
    const char* wait_seconds;
    bool stop_while_waiting;
    int exit_code;
    const char* final_line;
  };
  const Case cases[] = {
      {"the wait runs out", "3", false, 1, "TIKRO Brio no inicio: la API POS o la pantalla no respondieron."},
      {"SIGTERM during a long wait", "600", true, 0, "Inicio de TIKRO Brio detenido antes de abrir la ventana."},
  };
  add_store_administrator();
  testing::FakePeer foreign;
  foreign.answer("/health", testing::PeerAnswer(200, R"({"status":"ok","contract":"otro-sistema-v1"})"));
  iso.env().set("POS_API_PORT", std::to_string(foreign.port()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logs() / "launcher.log");
    iso.env().set("TIKRO_LAUNCHER_POS_WAIT_SECONDS", c.wait_seconds);
    const std::size_t earlier_requests = foreign.requests_to("/health").size();
    core::ChildProcess& launcher = start_launcher();
    if (c.stop_while_waiting) {
      ASSERT_TRUE(eventually([&] { return foreign.requests_to("/health").size() >= earlier_requests + 2; }))
          << launcher_log();
      ::kill(launcher.pid(), SIGTERM);
    }
    EXPECT_EQ(launcher.wait(kPatience), c.exit_code) << launcher_log() << output();
    const std::string log = launcher_log();
    EXPECT_NE(log.find(c.final_line), std::string::npos) << log;
    // Only the gateway was started (the port of the API was taken), and it was stopped.
    EXPECT_EQ(log.find("Proceso api/pos iniciado"), std::string::npos) << log;
    const std::vector<pid_t> children = started_children("pos");
    ASSERT_EQ(children.size(), 1u) << log;
    EXPECT_TRUE(testing::process_has_ended(children[0]));
    EXPECT_EQ(log.find(window_line()), std::string::npos);
    if (c.exit_code == 1) {
      EXPECT_NE(log.find("POS no listo en tiempo limite: health={\"contract\":\"otro-sistema-v1\""),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("Child pid=" + std::to_string(children[0]) + " returncode=\n"), std::string::npos) << log;
    }
  }
}

TEST_F(LauncherRun, AnUnreadableSettingEndsTheLauncherAndLeavesTheErrorLog) {
  iso.env().set("POS_API_PORT", "port-XYZZY");
  core::ChildProcess& launcher = start_launcher();
  EXPECT_EQ(launcher.wait(kPatience), 1);
  EXPECT_NE(output().find("POS_API_PORT"), std::string::npos) << output();
  EXPECT_EQ(output().find("port-XYZZY"), std::string::npos) << output();
  const std::string report = core::read_file(logs() / "launcher-error.log").value_or("");
  EXPECT_NE(report.find("POS_API_PORT"), std::string::npos) << report;
  EXPECT_EQ(report.find("port-XYZZY"), std::string::npos) << report;
}

}  // namespace
}  // namespace tikro::launcher
