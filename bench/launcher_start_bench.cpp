// How fast TIKRO Brio starts on an existing store (an encrypted database with
// an active store administrator), measured from outside by polling /health
// every 2 ms on loopback:
//
//   api alone       TIKRO-Brio --serve-api (POS role) until its /health is ready
//   screen alone    TIKRO-Brio --serve-screen until its /health is ready
//   launcher        TIKRO-Brio (no display) until both answer
//   first screen    TIKRO-Brio with the desktop window (only when DISPLAY is
//                   set, e.g. under Xvfb) until the page has loaded and
//                   called back
//
// Each figure is the median, minimum and maximum of ROUNDS starts. The program
// runs from a private copy marked as packaged, so the screen it shows is a
// small page of this benchmark that calls back when it has loaded.
//
// Usage: tikro_launcher_start_bench TIKRO-Brio-PATH [ROUNDS]
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/process.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/startup/startup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tikro::core::ChildProcess;

// Cap on each wait: a start that is not ready within 60 s counts as a failure, and
// wait_until_quiet gives up after the same time.
constexpr auto kLimit = 60s;

// Gets a loopback port by binding to port 0 and reading back the port the kernel assigned, then
// closes the socket so the program under test can bind that port itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // getsockname fills the port in network byte order, hence ntohs.
  return ntohs(address.sin_port);
}

std::optional<nlohmann::json> health(int port) {
  httplib::Client client("127.0.0.1", port);
  // A connect timeout of 0 s plus 200,000 µs (200 ms) keeps each poll short while nothing listens
  // yet; the 2 s read timeout allows a slow first answer.
  client.set_connection_timeout(0, 200'000);
  client.set_read_timeout(2);
  auto res = client.Get("/health");
  // A transport error or a non-200 status means not ready; parse runs with exceptions off, so a
  // malformed body yields a discarded JSON value instead of throwing.
  if (!res || res->status != 200) return std::nullopt;
  return nlohmann::json::parse(res->body, nullptr, false);
}

bool api_ready(int port) {
  auto answer = health(port);
  // The API counts as ready only once /health reports status "ok" and also carries a contract
  // field.
  return answer && answer->value("status", "") == "ok" && answer->contains("contract");
}

bool screen_ready(int port) {
  auto answer = health(port);
  // The screen server is ready only when its /health reports screen "protected".
  return answer && answer->value("screen", "") == "protected";
}

// Milliseconds from `start` until `ready` holds, polling every 2 ms; nothing
// after the limit.
std::optional<double> time_until(Clock::time_point start, const std::function<bool()>& ready) {
  // The time is read after ready() returns true, so the figure includes the successful request's
  // own round trip.
  while (Clock::now() - start < kLimit) {
    if (ready()) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

// A server of an earlier start that still answers would be timed as a new one.
void wait_until_quiet(int api_port, int screen_port) {
  // Polls both ports every 20 ms until neither answers /health, so servers from the previous start
  // have gone; after 60 s it returns anyway and the next measurement begins.
  const auto start = Clock::now();
  while ((health(api_port) || health(screen_port)) && Clock::now() - start < kLimit) std::this_thread::sleep_for(20ms);
}

// Escalates to kill only if the child has not ended within 10 s, then waits up to 5 s more, so the
// next start does not overlap this one.
void stop(ChildProcess& child) {
  child.terminate();
  if (!child.wait(10s)) {
    child.kill();
    child.wait(5s);
  }
}

// One measured series: successful times in milliseconds, while timeouts are only counted.
struct Figures {
  explicit Figures(std::string what) : name(std::move(what)) {}

  std::string name;
  std::vector<double> ms;
  int failed = 0;

  // An empty optional, a timeout from time_until, adds no time and counts as a failure.
  void add(std::optional<double> value) {
    if (value) {
      ms.push_back(*value);
    } else {
      ++failed;
    }
  }
  void print() const {
    std::cout << name << ": ";
    if (ms.empty()) {
      std::cout << "no successful start (" << failed << " failed)\n";
      return;
    }
    // Sorted copy keeps print const; with an even count, index size/2 takes the upper middle, e.g.
    // 10 times give the sixth smallest.
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::cout << "median " << sorted[sorted.size() / 2] << " ms, min " << sorted.front() << " ms, max "
              << sorted.back() << " ms over " << sorted.size() << " starts";
    if (failed) std::cout << " (" << failed << " failed)";
    std::cout << "\n";
  }
};

// Owns the private copy of the program in the work folder, the ports and environment shared by
// every child it starts, and a local HTTP server that the window's page calls back to.
class Bench {
 public:
  Bench(const fs::path& brio, const fs::path& folder) : folder_(folder) {
    // Builds the bin/apps/pos-desktop/dist tree where the page written below lands, beside the
    // copied program.
    fs::create_directories(folder_ / "bin" / "apps" / "pos-desktop" / "dist" / "assets");
    exe_ = folder_ / "bin" / "TIKRO-Brio";
    fs::copy_file(brio, exe_, fs::copy_options::overwrite_existing);
    // The window's module lies beside the program.
    const fs::path module = brio.parent_path() / "tikro-brio-window.so";
    if (fs::exists(module)) {
      fs::copy_file(module, exe_.parent_path() / module.filename(), fs::copy_options::overwrite_existing);
    }
    // An empty marker file beside the copy; the header describes this copy as marked packaged.
    std::ofstream(folder_ / "bin" / "TIKRO-Brio.packaged") << "";
    // Ports are picked once and reused for every round, which is why each measurement first waits
    // for the old servers to go quiet.
    api_port_ = free_port();
    screen_port_ = free_port();
    setup_port_ = free_port();
    // The callback server binds now so its port can be written into the page; it listens on its
    // own thread until the destructor stops it.
    callback_port_ = callback_.bind_to_any_port("127.0.0.1");
    callback_.Get("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      // Written on the callback thread and read by the polling thread, hence the atomic.
      loaded_ = true;
      res.set_content("ok", "text/plain");
    });
    callback_thread_ = std::thread([this] { callback_.listen_after_bind(); });
    // The page's only script fetches /loaded on the callback port; no-cors lets the request be
    // sent whatever origin the page is served from.
    std::ofstream(folder_ / "bin" / "apps" / "pos-desktop" / "dist" / "index.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"><title>TIKRO Brio</title></head>"
           "<body><h1>TIKRO Brio</h1><script>"
           "fetch('http://127.0.0.1:" << callback_port_ << "/loaded', {mode: 'no-cors'});"
           "</script></body></html>\n";

    set("HOME", folder_ / "home");
    set("XDG_CONFIG_HOME", folder_ / "config");
    set("XDG_DATA_HOME", folder_ / "share");
    set("TIKRO_DATA_DIR", folder_ / "data");
    ::setenv("POS_API_PORT", std::to_string(api_port_).c_str(), 1);
    ::setenv("TIKRO_API_PORT", std::to_string(setup_port_).c_str(), 1);
    ::setenv("TIKRO_SCREEN_PORT", std::to_string(screen_port_).c_str(), 1);
    ::setenv("TIKRO_API_HOST", "127.0.0.1", 1);
    ::setenv("TIKRO_SCREEN_HOST", "127.0.0.1", 1);
    ::setenv("APP_ENV", "bench", 1);
    // The environment has just changed, so settings cached in this process are reset before the
    // database set-up reads them.
    tikro::core::reset_settings_for_tests();
    // Runs here, against the data folder set above and before any child starts, so every start
    // opens an existing store with an active administrator.
    add_store_administrator();
  }

  ~Bench() {
    // Stopping the server first makes the listening thread return, so join does not block.
    callback_.stop();
    callback_thread_.join();
  }

  std::optional<double> api_alone() {
    // Only the API run gets TIKRO_MODE=pos, the POS role named in its label.
    return server_alone("--serve-api", {{"TIKRO_MODE", "pos"}}, [this] { return api_ready(api_port_); });
  }
  std::optional<double> screen_alone() {
    return server_alone("--serve-screen", {}, [this] { return screen_ready(screen_port_); });
  }

  std::optional<double> launcher_healthy() {
    wait_until_quiet(api_port_, screen_port_);
    const auto start = Clock::now();
    ChildProcess launcher = start_launcher(/*display=*/false);
    // Both servers must answer; each poll asks the screen only once the API is ready.
    auto ms = time_until(start, [this] { return api_ready(api_port_) && screen_ready(screen_port_); });
    stop(launcher);
    return ms;
  }

  std::optional<double> first_screen() {
    wait_until_quiet(api_port_, screen_port_);
    // Cleared before the start so a callback from an earlier round cannot count.
    loaded_ = false;
    const auto start = Clock::now();
    ChildProcess launcher = start_launcher(/*display=*/true);
    // Readiness here is the page's callback alone, not the servers' /health.
    auto ms = time_until(start, [this] { return loaded_.load(); });
    stop(launcher);
    return ms;
  }

 private:
  static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

  // Creates the tables, inserts one active user for store 1 and links it to each role named
  // store_admin, then disposes the engine so this process holds no connection when the children
  // open the same database.
  void add_store_administrator() {
    namespace db = tikro::db;
    tikro::startup::create_db_and_tables();
    auto s = db::SessionLocal();
    const std::string now = tikro::core::format_utc_storage(tikro::core::utc_now());
    const std::int64_t id = s->insert_returning_id(
        R"sql(INSERT INTO users (store_id, full_name, username, password_hash, is_active, created_at, updated_at)
              VALUES (1, 'Ana Admin', 'ana', 'x', TRUE, ?, ?))sql",
        {now, now});
    s->execute(R"sql(INSERT INTO user_roles (user_id, role_id)
                     SELECT ?, id FROM roles WHERE name = 'store_admin')sql",
               {id});
    s->commit();
    s.reset();
    db::dispose_engine();
  }

  std::optional<double> server_alone(const char* role, std::vector<std::pair<std::string, std::string>> env,
                                     const std::function<bool()>& ready) {
    tikro::core::ProcessOptions options;
    // The extra pairs are added to this process's environment, which already carries the ports and
    // data folders set in the constructor.
    options.env = tikro::core::current_environment_with(env);
    options.cwd = folder_ / "bin";
    options.err = tikro::core::ProcessOptions::file(folder_ / "server.log");
    // Waiting comes before the clock starts, so quiet time is not counted.
    wait_until_quiet(api_port_, screen_port_);
    const auto start = Clock::now();
    ChildProcess server = tikro::core::hidden_popen({exe_.string(), role}, options);
    auto ms = time_until(start, ready);
    stop(server);
    return ms;
  }

  ChildProcess start_launcher(bool display) {
    tikro::core::ProcessOptions options;
    // Inherits the whole environment; for the no-display run DISPLAY and WAYLAND_DISPLAY are
    // removed so the launcher runs without a display.
    std::vector<std::string> env = tikro::core::current_environment_with({});
    if (!display) {
      std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=");
      });
    }
    options.env = env;
    // Standard output and standard error of the launcher both go to launcher.out.
    options.out = tikro::core::ProcessOptions::file(folder_ / "launcher.out");
    options.err = tikro::core::ProcessOptions::file(folder_ / "launcher.out");
    return tikro::core::hidden_popen({exe_.string()}, options);
  }

  fs::path folder_;
  fs::path exe_;
  int api_port_ = 0, screen_port_ = 0, setup_port_ = 0, callback_port_ = 0;
  httplib::Server callback_;
  std::thread callback_thread_;
  std::atomic<bool> loaded_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " TIKRO-Brio-PATH [ROUNDS]\n";
    return 2;
  }
  const fs::path brio = fs::absolute(argv[1]);
  // Without ROUNDS it defaults to 10; zero, negative or non-numeric values (atoi gives 0) become
  // 1.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  // A per-process folder under the system temporary directory, removed before exit.
  const fs::path folder = fs::temp_directory_path() / ("tikro-start-bench-" + std::to_string(::getpid()));
  // A DISPLAY that is set but empty counts as no display.
  const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  int status = 0;
  {
    // Scoped so the Bench destructor stops the callback server before the folder is removed.
    Bench bench(brio, folder);
    Figures api{"api alone (--serve-api, POS role)"}, screen{"screen alone (--serve-screen)"},
        launcher{"launcher until both servers are healthy (no display)"},
        window{"launcher until the window has loaded the first screen"};
    // One start of each first, not counted: it fills the caches a shop PC
    // would also have warm.
    bench.api_alone();
    bench.launcher_healthy();
    // Each round runs the measurements in the same order, each one waiting for the previous one's
    // servers to go quiet.
    for (int i = 0; i < rounds; ++i) {
      api.add(bench.api_alone());
      screen.add(bench.screen_alone());
      launcher.add(bench.launcher_healthy());
      if (display) window.add(bench.first_screen());
    }
    std::cout << "TIKRO-Brio start-up on an existing encrypted store, " << rounds << " rounds, "
              << std::thread::hardware_concurrency() << " cores\n";
    for (const Figures* f : {&api, &screen, &launcher}) f->print();
    if (display) {
      window.print();
    } else {
      std::cout << "first screen: not measured (no DISPLAY)\n";
    }
    // Status is 1 if any start in any series timed out; window.failed stays 0 when no display is
    // measured.
    status = api.failed + screen.failed + launcher.failed + window.failed ? 1 : 0;
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(folder, ec);
  return status;
}
