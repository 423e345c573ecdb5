#pragma once
// What an earlier instance must let go of before this launcher goes on: the
// servers' ports on loopback and the store's file locks. Stopped processes
// normally free both as they end; the launcher waits only when it stopped
// something, and only as long as these checks say something is still held.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop_launcher/launch_options.hpp"
#include "desktop_launcher/launcher_log.hpp"
#include "desktop_launcher/readiness.hpp"

namespace tikro::launcher {

// The ports among `ports` on which something still accepts connections on
// 127.0.0.1 (each tried once with `probe_limit`).
std::vector<int> ports_in_use(const std::vector<int>& ports, std::chrono::milliseconds probe_limit);

// Whether another process holds a file lock of SQLite on the store: any
// lock on the bytes SQLite locks in the database file, or any lock on its
// "-shm" file. A store that does not exist (yet, or in central mode) is free.
bool store_lock_free(const std::filesystem::path& database_file);

// Tries `released` at once and then every `every` until it holds or `limit`
// has passed. Returns whether it held; `interrupted` is set when `pause`
// reported a stop.
bool wait_until(const std::function<bool()>& released, std::chrono::milliseconds limit,
                std::chrono::milliseconds every, const Pause& pause, bool& interrupted);

// After earlier instances were stopped: waits until nothing accepts
// connections on `ports` (at most `timings.ports_release_wait`), then until
// the store's lock is free (at most `timings.store_release_wait`), checking
// every `timings.release_poll_every`; once a limit has passed it logs what
// is still held and goes on. False when a stop signal came meanwhile.
bool wait_for_release(const std::vector<int>& ports, const std::filesystem::path& database_file,
                      const LaunchTimings& timings, const Pause& pause, const LogSink& log);

}  // namespace tikro::launcher
