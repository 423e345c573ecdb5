#pragma once
// SIGINT, SIGTERM and SIGHUP as ordinary events: they are blocked in every thread and
// taken with sigtimedwait, so stopping runs as plain code rather than inside
// a signal handler. block_stop_signals() must run before any thread of ours
// starts, since threads inherit the mask; a signal that lands in a thread a
// library started earlier is recorded by a handler and taken by the same
// waits. Children started through core::hidden_popen get an empty mask back.
#include <chrono>
#include <optional>

namespace tikro::launcher {

void block_stop_signals();

// Waits up to `timeout` for a stop signal and takes it; the signal number,
// or nothing when none came in time.
std::optional<int> wait_for_stop_signal(std::chrono::milliseconds timeout);

// Waits without limit for a stop signal; the signal number.
int wait_for_stop_signal();

}  // namespace tikro::launcher
