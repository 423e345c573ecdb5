// The launcher as the user starts it, on a machine without a display: the
// servers of its role, the headless window, stop signals, earlier instances,
// an unreadable store and unreadable settings.
#include <gtest/gtest.h>

#include "tests/launcher/launcher_process.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/process_state.hpp"

namespace tikro::launcher {
namespace {

using namespace testing_launcher;

// The three cases run in one fixture and share its data root, ports and environment. The first two
// need an empty store, which the case table pairs with the setup role ("activation"), so the case
// that adds an administrator must stay last.
TEST_F(LauncherRun, BringsUpTheServersOfTheRoleAndAStopSignalEndsAllThree) {
  struct Case {
    const char* what;
    bool administrator;
    const char* mode;
    int signal;
    const char* display;  // DISPLAY, or nullptr for none
    const char* headless_reason;
  };
  // SIGHUP is what a closed terminal sends: the children, in process groups of
  // their own, would not get it and would be left listening. Display 65000 is
  // one no X server offers here.
  const Case cases[] = {
      {"empty store: setup role, SIGTERM", false, "activation", SIGTERM, nullptr,
       "no hay pantalla grafica (DISPLAY y WAYLAND_DISPLAY vacias)"},
      {"empty store: setup role, SIGHUP, a display that does not open", false, "activation", SIGHUP, ":65000",
       "no se pudo abrir la pantalla grafica DISPLAY=:65000"},
      {"administrator: POS role, SIGINT", true, "pos", SIGINT, nullptr,
       "no hay pantalla grafica (DISPLAY y WAYLAND_DISPLAY vacias)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The administrator stays in the store for every later iteration, which is why only the final
    // case may add one.
    if (c.administrator) add_store_administrator();
    // The environment carries over between cases, so DISPLAY is set or cleared each time. Without
    // the unset, the third case would inherit ":65000" and log the second case's headless reason.
    if (c.display) {
      iso.env().set("DISPLAY", c.display);
    } else {
      iso.env().unset("DISPLAY");
    }
    // Clearing the log lets log_shows and started_children see only this case's launcher;
    // otherwise the earlier cases' "iniciado" lines would push the child count past 2.
    fs::remove(logs() / "launcher.log");
    // Naming the run after its mode keeps each case's stdout and stderr files apart. The reference
    // is used only within this iteration because the next start_launcher may move the vector's
    // elements.
    core::ChildProcess& launcher = start_launcher(c.mode);
    // The window line is the point where the launcher considers its servers ready, so the later
    // checks can assume both servers were started.
    ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output(c.mode);
    EXPECT_TRUE(log_shows("Sin ventana de escritorio (" + std::string(c.headless_reason) +
                          "); TIKRO Brio sigue sin ventana."))
        << launcher_log();
    // The start line records the role chosen from the store's contents and the path of the private
    // copy that was run.
    EXPECT_NE(launcher_log().find("Inicio launcher state=" + std::string(c.mode) + " exe=" + exe.string() +
                                  " frozen=false"),
              std::string::npos)
        << launcher_log();
    // output() joins stdout and stderr, so the address may appear on either stream.
    EXPECT_TRUE(eventually([&] { return output(c.mode).find("http://127.0.0.1:" + std::to_string(screen_port)) !=
                                        std::string::npos; }))
        << "tells the user where to open the screen: " << output(c.mode);

    // The role decides which API answers: with an administrator the POS port (third case),
    // otherwise the setup port (first two cases).
    const int api_port = c.administrator ? pos_port : setup_port;
    auto api = health(api_port);
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ((*api)["contract"], "tikro-brio-pos-2026-06-products-v2");
    // In the setup role the launcher waits for the API server only: the
    // screen gateway may still be starting.
    std::optional<json> screen;
    // Assigning inside the lambda keeps the last successful answer, so the next check reads the
    // reply that ended the wait.
    ASSERT_TRUE(eventually([&] { return (screen = health(screen_port)).has_value(); }));
    EXPECT_EQ((*screen)["screen"], "protected");
    const std::vector<pid_t> children = started_children(c.mode);
    // Exactly two, one api and one screen for this mode, which holds only because the log was
    // removed at the start of the case.
    ASSERT_EQ(children.size(), 2u) << launcher_log();
    EXPECT_TRUE(fs::exists(logs() / ("api-" + std::string(c.mode) + ".log")));
    EXPECT_TRUE(fs::exists(logs() / ("screen-" + std::string(c.mode) + ".log")));

    ::kill(launcher.pid(), c.signal);
    // Each of SIGTERM, SIGHUP and SIGINT must count as a normal stop with exit code 0, not as a
    // crash.
    EXPECT_EQ(launcher.wait(kPatience), 0);
    // The children were checked only after the launcher ended, so they must have been stopped by
    // the launcher itself, since their own process groups keep them from receiving the signal.
    for (pid_t pid : children) EXPECT_TRUE(testing::process_has_ended(pid)) << pid;
    // With no window, a stop signal is logged with the same closing line as a window the user
    // closed.
    EXPECT_NE(launcher_log().find("Ventana TIKRO cerrada por el usuario."), std::string::npos) << launcher_log();
    EXPECT_FALSE(health(api_port).has_value());
  }
}

// The store is empty, so both launchers take the setup role and look for "activation" children.
TEST_F(LauncherRun, ASecondLauncherStopsTheFirstAndItsChildrenBeforeItStarts) {
  start_launcher("first");
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output("first");
  const std::vector<pid_t> first_children = started_children("activation");
  ASSERT_EQ(first_children.size(), 2u);

  // Both runs start the same private copy, so the second one treats the first as an earlier
  // instance of itself.
  core::ChildProcess& second = start_launcher("second");
  // The log is shared and not cleared, so two window lines mean both the first and the second
  // launcher got that far.
  ASSERT_TRUE(log_shows(window_line(), 2)) << launcher_log() << output("second");
  // The first launcher was ended by SIGKILL, which wait reports as the negated signal number, in
  // the same way the logs show returncode=-9.
  EXPECT_EQ(launchers[0].wait(10s), -SIGKILL);
  for (pid_t pid : first_children) EXPECT_TRUE(testing::process_has_ended(pid)) << pid;
  // The second launcher started its own pair: the ports were free again.
  const std::vector<pid_t> all = started_children("activation");
  // The single log now holds the first pair and the second pair of start lines, four in all.
  ASSERT_EQ(all.size(), 4u) << launcher_log();
  EXPECT_TRUE(health(setup_port).has_value());
  // An empty poll means the second launcher is still running after replacing the first.
  EXPECT_FALSE(second.poll().has_value());
}

// The pid of the last "Proceso {kind}/{mode} iniciado" line.
pid_t last_started(const std::string& log, const std::string& what) {
  // Taking the last match with rfind follows restarts: "Proceso api/pos iniciado pid=4321\n"
  // followed later by "…pid=4400\n" yields 4400. stoi stops at the newline, and 0 means no such
  // line exists yet.
  const std::string mark = "Proceso " + what + " iniciado pid=";
  const auto at = log.rfind(mark);
  return at == std::string::npos ? 0 : std::stoi(log.substr(at + mark.size()));
}

// An administrator in the store puts the launcher in the POS role, so the servers it watches are
// api/pos and screen/pos.
TEST_F(LauncherRun, AServerThatEndsIsStartedAgainAtOnceThenAfterAPause) {
  add_store_administrator();
  core::ChildProcess& launcher = start_launcher();
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output();
  struct Round {
    const char* what;
    int port;
    const char* restart;
  };
  // The order matters. api/pos ends twice in a row: the first end is restarted at once and the
  // second after a 1000 ms pause. screen/pos keeps its own count, so its first end is restarted at
  // once.
  const Round rounds[] = {
      {"api/pos", pos_port, "se reinicia ahora"},
      {"api/pos", pos_port, "se reinicia en 1000 ms"},
      {"screen/pos", screen_port, "se reinicia ahora"},
  };
  std::vector<pid_t> ended;
  for (const auto& round : rounds) {
    SCOPED_TRACE(std::string(round.what) + ": " + round.restart);
    // The pid is read again each round, because the previous round replaced the server.
    const pid_t server = last_started(launcher_log(), round.what);
    ASSERT_NE(server, 0) << launcher_log();
    // Waiting for health before the kill makes the kill hit a server that is fully up, not one
    // still starting from the previous restart.
    ASSERT_TRUE(eventually([&] { return health(round.port).has_value(); })) << launcher_log();
    // SIGKILL is what produces the "returncode=-9" that the expected log line contains.
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ended.push_back(server);
    ASSERT_TRUE(log_shows("Proceso " + std::string(round.what) + " termino pid=" + std::to_string(server) +
                          " returncode=-9; " + round.restart))
        << launcher_log();
    // A new start line with a different pid shows the launcher started a replacement, not just
    // logged the end.
    ASSERT_TRUE(eventually([&] { return last_started(launcher_log(), round.what) != server; })) << launcher_log();
    // The api server answers with a "contract" key and the gateway with a "screen" key; either one
    // shows the restarted server is serving.
    EXPECT_TRUE(eventually([&] {
      auto answer = health(round.port);
      return answer.has_value() && (answer->contains("contract") || answer->contains("screen"));
    })) << "answers again: " << launcher_log();
  }
  // These are the pids of the replacement servers, read after all rounds, so the stop below is
  // checked against them.
  const pid_t api = last_started(launcher_log(), "api/pos");
  const pid_t screen = last_started(launcher_log(), "screen/pos");
  ::kill(launcher.pid(), SIGTERM);
  EXPECT_EQ(launcher.wait(kPatience), 0) << launcher_log();
  EXPECT_TRUE(testing::process_has_ended(api));
  EXPECT_TRUE(testing::process_has_ended(screen));
  EXPECT_FALSE(health(pos_port).has_value());
  EXPECT_FALSE(health(screen_port).has_value());
}

// With no administrator the launcher starts in the setup role and serves registration on
// setup_port.
TEST_F(LauncherRun, ClosingStopsThePosServerTheSetupServerStartedButNoServerOfAnotherDataRoot) {
  core::ChildProcess& launcher = start_launcher();
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output();

  // A gateway of another data root, started from the same program file.
  const fs::path other_root = iso.root() / "other-data";
  // The second gateway shares the program file but has its own data root and port, so the
  // launcher's shutdown has to tell servers apart by data root.
  const int other_port = ::tikro::testing::free_port();
  core::ProcessOptions other_options;
  other_options.env = core::current_environment_with(
      {{"TIKRO_DATA_DIR", other_root.string()}, {"TIKRO_SCREEN_PORT", std::to_string(other_port)}});
  other_options.err = core::ProcessOptions::file(iso.root() / "other.log");
  // "--serve-screen" makes this run of the program start only the screen gateway.
  core::ChildProcess other_server = core::hidden_popen({exe.string(), "--serve-screen"}, other_options);
  const pid_t other = other_server.pid();
  ASSERT_TRUE(eventually([&] { return health(other_port).has_value(); }))
      << core::read_file(iso.root() / "other.log").value_or("");

  // The store administrator registers: the setup server starts a POS server and ends.
  httplib::Client client("127.0.0.1", setup_port);
  // A long read timeout, since this request leads to a POS server being started, as the log line
  // awaited below shows.
  client.set_read_timeout(60);
  auto registered = client.Post("/api/setup/register-store-admin",
                                R"({"full_name": "Laura Gomez", "password": "clave-segura-1", "two_factor_enabled": false})",
                                "application/json");
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 200) << registered->body;
  // The pid is read from the text that follows this prefix; stoi stops at the first non-digit.
  const std::string handed_over = "la tienda ya tiene administrador, sigue el servidor POS pid=";
  ASSERT_TRUE(log_shows(handed_over)) << launcher_log();
  const std::string log = launcher_log();
  const pid_t pos_server = std::stoi(log.substr(log.find(handed_over) + handed_over.size()));
  ASSERT_TRUE(eventually([&] { return health(pos_port).has_value(); })) << launcher_log();
  // This checks the snapshot taken at 345. No start line of the launcher's own means the POS
  // server in use is the one the setup server handed over.
  EXPECT_EQ(log.find("Proceso api/pos iniciado"), std::string::npos) << "the launcher started no POS server of its own";

  ::kill(launcher.pid(), SIGTERM);
  EXPECT_EQ(launcher.wait(kPatience), 0) << launcher_log();
  // The launcher stops even a POS server it did not start, because that server belongs to its data
  // root, as the log line below confirms.
  EXPECT_TRUE(testing::process_has_ended(pos_server)) << launcher_log();
  EXPECT_FALSE(health(pos_port).has_value());
  EXPECT_FALSE(health(screen_port).has_value());
  EXPECT_NE(launcher_log().find("Servidor api/pos de la carpeta de datos detenido pid=" + std::to_string(pos_server)),
            std::string::npos)
      << launcher_log();
  // The other gateway is still running and answering, so the launcher's sweep stayed within its
  // own data root.
  EXPECT_FALSE(testing::process_has_ended(other)) << "a server of another data root is left alone";
  EXPECT_TRUE(health(other_port).has_value());
  // The other gateway is stopped and reaped here, so the test does not leave it to TearDown.
  other_server.terminate();
  EXPECT_TRUE(other_server.wait(kPatience).has_value());
}

TEST_F(LauncherRun, EncryptedStoreOpenedWithoutEncryptionIsQuarantinedAndSetupStarts) {
  // add_store_administrator prepares the store under the program's runtime secrets, which gives an
  // encrypted file.
  add_store_administrator();  // an encrypted store with an administrator
  const fs::path sqlite = iso.data_dir() / "local" / "sqlite";
  // rfind(x, 0) == 0 is a prefix test. If the file does not start with the plain SQLite header, it
  // is encrypted.
  ASSERT_NE(core::read_file(sqlite / "tikro_kora_pos.db").value_or("").rfind("SQLite format 3", 0), 0u)
      << "the store is encrypted";
  // The launcher now opens the store without encryption, so reading it fails with "file is not a
  // database".
  iso.env().set("TIKRO_SQLITE_ENCRYPTION", "off");

  start_launcher();
  ASSERT_TRUE(log_shows(window_line())) << launcher_log() << output();
  // After quarantine the store is empty, so the launcher falls back to the setup role.
  EXPECT_NE(launcher_log().find("Inicio launcher state=activation"), std::string::npos) << launcher_log();
  EXPECT_TRUE(health(setup_port).has_value());

  // value() with defaults lets a missing field fail the checks below rather than throw.
  const json marker = json::parse(core::read_file(sqlite / "recovery-required.json").value_or("{}"));
  EXPECT_NE(marker.value("reason", "").find("file is not a database"), std::string::npos) << marker.dump();
  const fs::path folder = marker.value("quarantine_dir", "");
  EXPECT_EQ(folder.parent_path(), sqlite / "quarantine");
  // The quarantine folder name must have the shape of eight digits, a dash, then six digits.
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
  // The administrator puts the launcher in the POS role. Pointing POS_API_PORT at the fake peer
  // leaves the API port taken by a server with another contract.
  add_store_administrator();
  testing::FakePeer foreign;
  foreign.answer("/health", testing::PeerAnswer(200, R"({"status":"ok","contract":"otro-sistema-v1"})"));
  iso.env().set("POS_API_PORT", std::to_string(foreign.port()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logs() / "launcher.log");
    // With 3 seconds the wait runs out. With 600 seconds only SIGTERM can end the launcher within
    // kPatience.
    iso.env().set("TIKRO_LAUNCHER_POS_WAIT_SECONDS", c.wait_seconds);
    // The fake peer outlives both cases, so requests are counted from here. Two more requests show
    // this launcher is inside its polling wait before it is signalled.
    const std::size_t earlier_requests = foreign.requests_to("/health").size();
    core::ChildProcess& launcher = start_launcher();
    if (c.stop_while_waiting) {
      ASSERT_TRUE(eventually([&] { return foreign.requests_to("/health").size() >= earlier_requests + 2; }))
          << launcher_log();
      ::kill(launcher.pid(), SIGTERM);
    }
    // Running out of time gives exit code 1, while a stop during the wait gives 0.
    EXPECT_EQ(launcher.wait(kPatience), c.exit_code) << launcher_log() << output();
    const std::string log = launcher_log();
    EXPECT_NE(log.find(c.final_line), std::string::npos) << log;
    // Only the gateway was started (the port of the API was taken), and it was stopped.
    EXPECT_EQ(log.find("Proceso api/pos iniciado"), std::string::npos) << log;
    const std::vector<pid_t> children = started_children("pos");
    // A single "pos" child, the gateway, because the API port was already taken.
    ASSERT_EQ(children.size(), 1u) << log;
    EXPECT_TRUE(testing::process_has_ended(children[0]));
    // No window line means the launcher ended before reaching the window in both cases.
    EXPECT_EQ(log.find(window_line()), std::string::npos);
    if (c.exit_code == 1) {
      EXPECT_NE(log.find("POS no listo en tiempo limite: health={\"contract\":\"otro-sistema-v1\""),
                std::string::npos)
          << log;
      // The gateway's pid must appear in a "Child" line of the launcher log.
      EXPECT_NE(log.find("Child pid=" + std::to_string(children[0]) + " returncode=\n"), std::string::npos) << log;
    }
  }
}

// A non-numeric port makes the launcher fail while reading its settings.
TEST_F(LauncherRun, AnUnreadableSettingEndsTheLauncherAndLeavesTheErrorLog) {
  iso.env().set("POS_API_PORT", "port-XYZZY");
  core::ChildProcess& launcher = start_launcher();
  EXPECT_EQ(launcher.wait(kPatience), 1);
  // The variable's name must appear in the output but its value never, both on stdout and stderr
  // and in launcher-error.log.
  EXPECT_NE(output().find("POS_API_PORT"), std::string::npos) << output();
  EXPECT_EQ(output().find("port-XYZZY"), std::string::npos) << output();
  const std::string report = core::read_file(logs() / "launcher-error.log").value_or("");
  EXPECT_NE(report.find("POS_API_PORT"), std::string::npos) << report;
  EXPECT_EQ(report.find("port-XYZZY"), std::string::npos) << report;
}

}  // namespace
}  // namespace tikro::launcher
