#include "desktop_launcher/released_resources.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "backend/core/port_probe.hpp"

namespace tikro::launcher {
namespace {

// SQLite's lock bytes in the database file: the pending byte at 1 GiB, the
// reserved byte after it and the 510 bytes of shared locks.
constexpr off_t kSqliteLockOffset = 0x40000000;
constexpr off_t kSqliteLockBytes = 512;

// Whether another process holds a lock that overlaps [start, start + length)
// of `file` (length 0: to the end). The kernel's list of locks is read
// instead of asking through a descriptor of the file: closing any descriptor
// of a file drops every POSIX lock this process holds on it, which would
// hand a lock of this process's own connections to another process.
bool locked_by_another(const std::filesystem::path& file, off_t start, off_t length) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const long long last = length == 0 ? std::numeric_limits<long long>::max() : start + length - 1;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: POSIX  ADVISORY  WRITE 18560 fe:00:10970794 1073741824 1073742335"
    // (blocked requests carry "->" after the number and hold nothing)
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, device, from, to;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> device >> from >> to)) continue;
    if ((kind != "POSIX" && kind != "OFDLCK") || device != wanted) continue;
    if (kind == "POSIX" && pid == std::to_string(::getpid())) continue;
    const long long lock_from = std::stoll(from);
    const long long lock_to = to == "EOF" ? std::numeric_limits<long long>::max() : std::stoll(to);
    if (lock_from <= last && lock_to >= start) return true;
  }
  return false;
}

std::string port_list(const std::vector<int>& ports) {
  std::string text;
  for (int port : ports) text += (text.empty() ? "" : ", ") + std::to_string(port);
  return text;
}

}  // namespace

std::vector<int> ports_in_use(const std::vector<int>& ports, std::chrono::milliseconds probe_limit) {
  std::vector<int> held;
  for (int port : ports) {
    if (core::accepts_connection("127.0.0.1", port, probe_limit)) held.push_back(port);
  }
  return held;
}

bool store_lock_free(const std::filesystem::path& database_file) {
  if (locked_by_another(database_file, kSqliteLockOffset, kSqliteLockBytes)) return false;
  std::filesystem::path shm = database_file;
  shm += "-shm";
  return !locked_by_another(shm, 0, 0);
}

bool wait_until(const std::function<bool()>& released, std::chrono::milliseconds limit,
                std::chrono::milliseconds every, const Pause& pause, bool& interrupted) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (released()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    if (!pause(std::min(every, left))) {
      interrupted = true;
      return false;
    }
  }
}

bool wait_for_release(const std::vector<int>& ports, const std::filesystem::path& database_file,
                      const LaunchTimings& timings, const Pause& pause, const LogSink& log) {
  bool interrupted = false;
  std::vector<int> held;
  const bool ports_free = wait_until(
      [&] {
        held = ports_in_use(ports, timings.port_probe_limit);
        return held.empty();
      },
      timings.ports_release_wait, timings.release_poll_every, pause, interrupted);
  if (interrupted) return false;
  if (!ports_free) log("Puertos aun ocupados tras cerrar instancias anteriores: " + port_list(held));
  const bool store_free = wait_until([&] { return store_lock_free(database_file); }, timings.store_release_wait,
                                     timings.release_poll_every, pause, interrupted);
  if (interrupted) return false;
  if (!store_free) log("La base local sigue bloqueada por otro proceso: " + database_file.string());
  return true;
}

}  // namespace tikro::launcher
