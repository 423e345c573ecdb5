/*
 * Polls the condition until a steady-clock deadline, then asks once more, so a condition met
 * during the last sleep still counts.
 */
#include "tests/support/eventually.hpp"

#include <thread>

namespace tikro::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace tikro::testing
