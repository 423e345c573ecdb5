#include "desktop_launcher/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace tikro::launcher {
namespace {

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
}

std::optional<int> wait_for_stop_signal(std::chrono::milliseconds timeout) {
  const sigset_t set = stop_signal_set();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    timespec wait{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) return signal;
    if (errno != EINTR || left.count() == 0) return std::nullopt;
  }
}

int wait_for_stop_signal() {
  const sigset_t set = stop_signal_set();
  for (;;) {
    int signal = sigwaitinfo(&set, nullptr);
    if (signal > 0) return signal;
  }
}

}  // namespace tikro::launcher
