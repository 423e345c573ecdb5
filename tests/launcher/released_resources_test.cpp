// Waiting, after stopping earlier instances, until their ports and the
// store's lock are free: a forked process holds a port and a lock of SQLite's
// kind (POSIX record locks, which a process never sees as its own conflict).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "desktop_launcher/released_resources.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A forked process that listens on `port` (when not 0) and holds a shared
// lock on `length` bytes at `offset` of `file` (when not empty), for `hold`,
// then ends. Ready once constructed.
class Holder {
 public:
  // The pipe makes the constructor return only once the child holds its port and lock. If the
  // child exits early (codes 2, 3 or 4), the read sees end-of-file because the parent closed its
  // write end at 647, and the constructor throws.
  Holder(int port, const fs::path& file, off_t offset, off_t length, std::chrono::milliseconds hold) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int listener = -1;
      if (port != 0) {
        const int fd = listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) ::_exit(2);
      }
      if (!file.empty()) {
        const int fd = ::open(file.c_str(), O_RDWR);
        // F_SETLK does not block: on a conflict it fails and the child exits with 3. The lock is
        // shared and belongs to the child, so it is released when the child ends.
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = length;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(3);
      }
      const char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
      // Accepts (and closes) what connects, as a server does, until the time is up.
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      // The deadline is in milliseconds on the monotonic clock, so changes to the wall clock do
      // not move it.
      const long long end = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + hold.count();
      for (;;) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = end - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0) ::_exit(0);
        pollfd waiting{listener, POLLIN, 0};
        // When there is no listener, nfds 0 makes poll only sleep for the time left.
        if (::poll(&waiting, listener >= 0 ? 1 : 0, static_cast<int>(left)) > 0) {
          const int accepted = ::accept(listener, nullptr, nullptr);
          if (accepted >= 0) ::close(accepted);
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started) throw std::runtime_error("the holder did not start");
  }
  // SIGKILL followed by waitpid reaps the child either way, even if it has already ended and is a
  // zombie.
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;  // once it has ended by itself, a zombie: its port and locks are already free
};

struct Recorded {
  std::vector<std::string> log;
  int pauses = 0;
};

// Each limit is 300 ms with a check every 20 ms, so a held resource costs a case about 15 pauses.
LaunchTimings release_limits() {
  LaunchTimings timings;
  timings.ports_release_wait = 300ms;
  timings.store_release_wait = 300ms;
  timings.release_poll_every = 20ms;
  return timings;
}

TEST(ReleasedResources, TheWaitLastsOnlyWhileAPortOrTheStoreLockIsHeld) {
  testing::TempDir dir("tikro-release");
  const fs::path store = dir / "tikro_kora_pos.db";
  std::ofstream(store) << "store";
  std::ofstream(dir / "tikro_kora_pos.db-shm") << "shared memory";
  const int port = testing::free_port();
  const fs::path none;
  struct Case {
    const char* what;
    int held_port;
    fs::path locked;
    off_t offset, length;
    std::chrono::milliseconds hold;
    bool waits;                     // some pause was taken
    std::vector<std::string> log;   // after the wait
  };
  const std::string busy_port = "Puertos aun ocupados tras cerrar instancias anteriores: " + std::to_string(port);
  const std::string busy_store = "La base local sigue bloqueada por otro proceso: " + store.string();
  // Only SQLite's own lock bytes and the WAL index count. A lock on bytes 0–99 is ignored even
  // while held, and the last case holds a byte in the same region as the shared byte but releases
  // it after 150 ms.
  const Case cases[] = {
      {"nothing held: no pause at all", 0, none, 0, 0, 0ms, false, {}},
      {"a lock elsewhere in the file is not SQLite's", 0, store, 0, 100, 5000ms, false, {}},
      {"a port held past its limit", port, none, 0, 0, 5000ms, true, {busy_port}},
      {"SQLite's shared byte held past its limit", 0, store, 0x40000002, 1, 5000ms, true, {busy_store}},
      {"the WAL index held past its limit", 0, dir / "tikro_kora_pos.db-shm", 0, 8, 5000ms, true, {busy_store}},
      {"both freed within the limits", port, store, 0x40000000, 1, 150ms, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Holder> holder;
    if (c.held_port != 0 || !c.locked.empty()) {
      holder.emplace(c.held_port, c.locked, c.offset, c.length, c.hold);
    }
    Recorded seen;
    LaunchTimings timings = release_limits();
    // For the case that releases everything after 150 ms, the limits rise to 5000 ms, so the
    // release lands inside them and nothing is logged.
    if (c.log.empty() && c.waits) timings.ports_release_wait = timings.store_release_wait = 5000ms;
    // went_on is true in every case: running past a limit only adds a log line and does not stop
    // the launcher.
    const bool went_on = wait_for_release(
        {port}, store, timings,
        [&](std::chrono::milliseconds pause) {
          ++seen.pauses;
          std::this_thread::sleep_for(pause);
          return true;
        },
        [&](std::string_view line) { seen.log.emplace_back(line); });
    EXPECT_TRUE(went_on);
    // Only whether any pause happened is compared, not how many.
    EXPECT_EQ(seen.pauses > 0, c.waits) << seen.pauses;
    EXPECT_EQ(seen.log, c.log);
  }
}

TEST(ReleasedResources, AStopSignalEndsTheWait) {
  testing::TempDir dir("tikro-release");
  const int port = testing::free_port();
  Holder holder(port, {}, 0, 0, 5000ms);
  // A callback that returns false ends the wait at its first pause, far inside the 300 ms limit,
  // hence the 250 ms bound.
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_release({port}, dir / "missing.db", release_limits(),
                                [](std::chrono::milliseconds) { return false; }, [](std::string_view) {}));
  EXPECT_LT(Clock::now() - start, 250ms);
}

}  // namespace
}  // namespace tikro::launcher
