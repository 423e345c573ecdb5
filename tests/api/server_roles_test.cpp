// The program's two server roles, started as child processes on free
// loopback ports with a throw-away data root, and stopped by signal.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/database/session.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::launcher {
namespace {

using nlohmann::json;

struct Started {
  core::ChildProcess child;
  int port = 0;
};

// Starts the program with `role` and waits for its "listening on" line.
Started start_role(testing::IsolatedEnvironment& env, const std::string& role) {
  // The log name drops the first two characters of the role, so "--serve-api" logs to
  // "serve-api.log" under the throw-away root.
  auto log = env.root() / (role.substr(2) + ".log");
  core::ProcessOptions options;
  // Standard error goes to the log file, which is where wait_for_listening_port reads the
  // "listening on" line and its port.
  options.err = core::ProcessOptions::file(log);
  Started started{core::hidden_popen({::tikro::testing::brio_exe(), role}, options), 0};
  // A port of 0 is treated as a failed start; the caller's ASSERT_NE on the port then stops the
  // test.
  started.port = testing::wait_for_listening_port(log, started.child);
  if (started.port != 0) return started;
  // The child is killed and waited for, so that no server outlives the test. The log is then
  // printed in the failure so the reason for the failed start can be read.
  started.child.kill();
  started.child.wait(std::chrono::seconds(5));
  ADD_FAILURE() << role << " did not start: " << core::read_file(log).value_or("");
  return started;
}

// Each call makes its own client with 5-second connection and read timeouts, so a server that
// hangs fails the test instead of blocking it. A request that gets no answer returns a Result that
// tests false.
httplib::Result get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  return client.Get(path);
}

TEST(ServerRoles, ApiAnswersHealthAndStopsCleanlyOnSigterm) {
  testing::IsolatedEnvironment env;
  env.env().set("TIKRO_API_HOST", "127.0.0.1");
  // Port 0 leaves the choice of port to the server, which reports it in its listening line.
  env.env().set("TIKRO_API_PORT", "0");
  env.env().set("APP_NAME", "Tienda de prueba");
  Started api = start_role(env, "--serve-api");
  ASSERT_NE(api.port, 0);
  auto res = get(api.port, "/health");
  ASSERT_TRUE(res);
  // The expected "mode" follows the engine of this run: "central" when the run uses the central
  // database, else "local".
  EXPECT_EQ(json::parse(res->body), json({{"status", "ok"},
                                          {"app", "Tienda de prueba"},
                                          {"mode", testing::central_database() ? "central" : "local"},
                                          {"contract", "tikro-brio-pos-2026-06-products-v2"}}));
  // The database was brought to the current schema before the server listened.
  if (testing::central_database()) {
    // A separate engine on the same database URL reads what the server's start-up left there.
    // Exactly one store row is expected.
    db::EngineConfig config;
    config.database_url = env.database_url({});
    auto engine = db::make_engine(config);
    db::Session s(engine, db::Intent::kRead);
    EXPECT_EQ(s.scalar_int("SELECT count(*) FROM stores"), 1);
    // The engine is disposed before the server is stopped.
    engine->dispose();
  } else {
    // In local mode the start-up is judged by the SQLite file under the data directory.
    EXPECT_TRUE(std::filesystem::exists(env.data_dir() / "local" / "sqlite" / "tikro_kora_pos.db"));
  }
  // The API role is stopped with terminate and must exit with status 0 within 15 seconds.
  api.child.terminate();
  EXPECT_EQ(api.child.wait(std::chrono::seconds(15)), 0);
}

TEST(ServerRoles, ScreenGatewayServesLoopbackAndStopsCleanlyOnSigint) {
  testing::IsolatedEnvironment env;
  env.env().set("TIKRO_SCREEN_HOST", "127.0.0.1");
  env.env().set("TIKRO_SCREEN_PORT", "0");
  Started screen = start_role(env, "--serve-screen");
  ASSERT_NE(screen.port, 0);
  auto health = get(screen.port, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(json::parse(health->body), json({{"status", "ok"}, {"screen", "protected"}}));
  // The placeholder page of the source tree.
  auto page = get(screen.port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("lang=\"es-CO\""), std::string::npos);
  ::kill(screen.child.pid(), SIGINT);
  EXPECT_EQ(screen.child.wait(std::chrono::seconds(15)), 0);
}

TEST(ServerRoles, UnreadablePortIsAConfigurationError) {
  testing::IsolatedEnvironment env;
  // "51x" is not a number. The program is expected to refuse it with exit status 2. The 30-second
  // timeout bounds the run if it starts anyway, and standard error is discarded.
  env.env().set("TIKRO_SCREEN_PORT", "51x");
  core::ProcessOptions options;
  options.err = core::ProcessOptions::null_device();
  options.timeout = std::chrono::seconds(30);
  EXPECT_EQ(core::hidden_run({::tikro::testing::brio_exe(), "--serve-screen"}, options), 2);
}

}  // namespace
}  // namespace tikro::launcher
