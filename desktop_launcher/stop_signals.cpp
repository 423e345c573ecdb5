#include "desktop_launcher/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tikro::launcher {
namespace {

// A stop signal that reached a thread which does not block it: libraries
// loaded with the program (the web engine of the desktop window) start
// threads before main() can block anything, and the kernel may hand a
// process-wide signal to one of them. The handler only records it.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_stop_signal(int signal) { g_caught.store(signal); }

// The longest stretch between two looks at a recorded signal.
constexpr std::chrono::milliseconds kSlice{100};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal: without it the launcher would die at once and leave
  // its children, which sit in process groups of their own, listening.
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

std::optional<int> wait_for_stop_signal(std::chrono::milliseconds timeout) {
  const sigset_t set = stop_signal_set();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    if (int caught = g_caught.exchange(0)) return caught;
    const auto slice = std::min<std::chrono::nanoseconds>(left, kSlice);
    timespec wait{static_cast<time_t>(slice.count() / 1'000'000'000), static_cast<long>(slice.count() % 1'000'000'000)};
    int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) return signal;
    if (errno != EINTR && errno != EAGAIN) return std::nullopt;
    if (left.count() == 0) {
      if (int caught = g_caught.exchange(0)) return caught;
      return std::nullopt;
    }
  }
}

int wait_for_stop_signal() {
  for (;;) {
    if (auto signal = wait_for_stop_signal(std::chrono::hours(1))) return *signal;
  }
}

}  // namespace tikro::launcher
