#include "desktop_launcher/released_resources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "backend/core/port_probe.hpp"

namespace tikro::launcher {
namespace {

// SQLite's lock bytes in the database file: the pending byte at 1 GiB, the
// reserved byte after it and the 510 bytes of shared locks.
constexpr off_t kSqliteLockOffset = 0x40000000;
constexpr off_t kSqliteLockBytes = 512;

// Whether another process holds a lock that overlaps [start, start + length)
// of `file` (length 0: to the end). A file that cannot be opened holds none.
bool locked_by_another(const std::filesystem::path& file, off_t start, off_t length) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;  // conflicts with every lock another process holds
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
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
