/*
 * Restarts the launcher's server children when they exit, with growing pauses, and hands the setup
 * API over to the POS role. children_ and watches_ are parallel vectors: start_child appends to
 * both, and index i of one belongs to index i of the other. watch() runs check() on every child
 * once each supervise_every, on its own thread, which reads and changes the children without the
 * mutex. The mutex guards only stopping_.
 */
#include "desktop_launcher/child_supervisor.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "desktop_launcher/earlier_instances.hpp"

namespace tikro::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string label(const StartedChild& child) { return child.kind + "/" + child.mode; }

}  // namespace

// A worked example with a first delay of 500 ms and a maximum of 8000 ms: restart 1 waits 500 ms,
// restart 2 waits 1000 ms, and restart 3 waits 2000 ms. Doubling stops once the delay reaches the
// maximum, and the final min trims any overshoot, such as 12000 down to 8000.
milliseconds restart_delay(int restart, const LaunchTimings& timings) {
  if (restart <= 0) return milliseconds(0);
  milliseconds delay = timings.restart_first_delay;
  for (int i = 1; i < restart && delay < timings.restart_max_delay; ++i) delay *= 2;
  return std::min(delay, timings.restart_max_delay);
}

ChildSupervisor::ChildSupervisor(ChildStarter& starter, SupervisorHooks hooks, const LaunchTimings& timings,
                                 LogSink log)
    : starter_(starter), hooks_(std::move(hooks)), timings_(timings), log_(std::move(log)) {}

ChildSupervisor::~ChildSupervisor() { stop_watching(); }

void ChildSupervisor::start_child(const std::string& kind, const std::string& mode) {
  core::ChildProcess process = starter_.start(kind, mode);
  children_.push_back({kind, mode, std::move(process)});
  watches_.push_back({0, Clock::now(), std::nullopt, std::nullopt});
}

void ChildSupervisor::watch() {
  // A second watch() while the thread runs does nothing.
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // stopping_ is cleared, so watch() works again after stop_watching().
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void ChildSupervisor::stop_watching() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChildSupervisor::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The checks run unlocked, so a slow child start does not hold up stop_watching(). The
    // predicate wait returns at once if stopping_ was set meanwhile.
    lock.unlock();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < children_.size(); ++i) check(i, now);
    lock.lock();
    wake_.wait_for(lock, timings_.supervise_every, [this] { return stopping_; });
  }
}

void ChildSupervisor::check(std::size_t index, Clock::time_point now) {
  StartedChild& child = children_[index];
  Watch& watch = watches_[index];
  // An adopted server is not this supervisor's process and is followed only by its pid. When it
  // ends, an ordinary restart of the child's own process is scheduled.
  if (watch.adopted) {
    if (!process_ended(*watch.adopted)) return;
    const std::string ended = "Servidor " + label(child) + " iniciado por la configuracion termino pid=" +
                              std::to_string(*watch.adopted);
    watch.adopted.reset();
    schedule_restart(index, now, ended);
  } else if (!watch.restart_at) {
    const std::optional<int> code = child.process.poll();
    if (!code) return;
    const std::string ended = "Proceso " + label(child) + " termino pid=" + std::to_string(child.process.pid()) +
                              " returncode=" + std::to_string(*code);
    // At the hand-over, the mode turns to pos and the series starts over. With no adopted server,
    // restart_at = now makes the code below start the POS server in this same check.
    if (child.kind == "api" && child.mode == "activation" && hooks_.store_is_set_up()) {
      // The hand-over to the POS role: from here on the POS API is the one kept running.
      child.mode = "pos";
      watch.restarts = 0;
      if (const std::optional<pid_t> pos = hooks_.running_pos_server()) {
        watch.adopted = pos;
        log_(ended + "; la tienda ya tiene administrador, sigue el servidor POS pid=" + std::to_string(*pos));
        return;
      }
      log_(ended + "; la tienda ya tiene administrador, se inicia el servidor POS");
      watch.restart_at = now;
    } else {
      schedule_restart(index, now, ended);
    }
  }
  // This start path is shared by fresh exits, the hand-over, and restarts left pending from
  // earlier checks.
  if (!watch.restart_at || now < *watch.restart_at) return;
  try {
    child.process = starter_.start(child.kind, child.mode);
    // started is reset, so the next stable-run test measures this process.
    watch.started = now;
    watch.restart_at.reset();
  } catch (const std::exception& error) {
    // A failed start adds to the series and retries after restart_delay for the new count, never
    // at once.
    const milliseconds delay = restart_delay(std::max(1, ++watch.restarts), timings_);
    watch.restart_at = now + delay;
    log_("No se pudo reiniciar " + label(child) + ": " + error.what() + "; nuevo intento en " +
         std::to_string(delay.count()) + " ms");
  }
}

void ChildSupervisor::schedule_restart(std::size_t index, Clock::time_point now, const std::string& ended) {
  Watch& watch = watches_[index];
  // A child that ran at least restart_stable_run starts the series over, so its restart is
  // immediate again.
  if (now - watch.started >= timings_.restart_stable_run) watch.restarts = 0;
  // The post-increment passes the count before this exit, so the first restart of a series gets
  // delay 0.
  const milliseconds delay = restart_delay(watch.restarts++, timings_);
  watch.restart_at = now + delay;
  log_(ended + (delay.count() == 0 ? "; se reinicia ahora" : "; se reinicia en " + std::to_string(delay.count()) + " ms"));
}

}  // namespace tikro::launcher
