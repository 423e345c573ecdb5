#pragma once
// The launcher as the user starts it: the built program, run from a private
// copy (so that stopping "earlier instances" can only reach this test's own
// processes), with a throw-away data root, free loopback ports and no
// display unless a test gives it one.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/startup/startup.hpp"
#include "desktop_launcher/earlier_instances.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::launcher::testing_launcher {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine may be busy with other builds.
constexpr auto kPatience = 90s;

using tikro::testing::eventually;

inline std::optional<json> health(int port) {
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
    // The program and its window's module, side by side as installed.
    const fs::path brio = ::tikro::testing::brio_exe();
    for (const auto& [from, to] : {std::pair{brio, exe}, std::pair{brio.parent_path() / "tikro-brio-window.so",
                                                                    exe.parent_path() / "tikro-brio-window.so"}}) {
      ec.clear();
      fs::create_hard_link(from, to, ec);
      if (ec) fs::copy_file(from, to);
    }
    auto ports = ::tikro::testing::free_ports(3);
    pos_port = ports[0];
    setup_port = ports[1];
    screen_port = ports[2];
    iso.env().set("POS_API_PORT", std::to_string(pos_port));
    iso.env().set("TIKRO_API_PORT", std::to_string(setup_port));
    iso.env().set("TIKRO_SCREEN_PORT", std::to_string(screen_port));
    iso.env().set("TIKRO_API_HOST", "127.0.0.1");
    iso.env().set("TIKRO_SCREEN_HOST", "127.0.0.1");
    iso.env().unset("DISPLAY");
    iso.env().unset("WAYLAND_DISPLAY");
  }

  // Whatever happened in the test, no process of the private copy survives.
  void TearDown() override {
    ProcInstanceLister lister(exe, ::getuid());
    for (int round = 0; round < 3; ++round) {
      for (pid_t pid : lister.list()) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
      for (auto& launcher : launchers) launcher.wait(5s);
      if (eventually([&] { return lister.list().empty(); }, 5s)) break;
    }
    EXPECT_TRUE(lister.list().empty());
  }

  // Marks the private copy as packaged, so that its screen gateway serves
  // `html` as the screen application's entry page.
  void use_screen_page(const std::string& html) {
    const fs::path folder = exe.parent_path();
    std::ofstream(folder / core::kPackagedMarkerName) << "";
    fs::create_directories(folder / "apps" / "pos-desktop" / "dist" / "assets");
    std::ofstream(folder / "apps" / "pos-desktop" / "dist" / "index.html") << html;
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
    startup::create_db_and_tables();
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

}  // namespace tikro::launcher::testing_launcher
