#pragma once
// Sets the program's clock for the life of a test scope and returns it to
// the system clock afterwards, also when an assertion ends the test early.
#include <chrono>
#include <cstdint>

#include "backend/core/clock.hpp"

namespace tikro::testing {

// A moment the tests of time-bound rules start from: 2026-05-28 20:26:40 UTC.
inline constexpr std::int64_t kTestNow = 1'780'000'000;

class FixedClock {
 public:
  explicit FixedClock(core::UtcTime time) { core::set_clock_for_tests(time); }
  explicit FixedClock(std::int64_t unix_seconds) : FixedClock(core::UtcTime(std::chrono::seconds(unix_seconds))) {}
  ~FixedClock() { core::set_clock_for_tests(std::nullopt); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void set(std::int64_t unix_seconds) { core::set_clock_for_tests(core::UtcTime(std::chrono::seconds(unix_seconds))); }
};

}  // namespace tikro::testing
