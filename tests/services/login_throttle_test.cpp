/*
 * These tests check the login throttle against a settable clock. Failures counted per
 * name-and-address key are free up to a limit. After that, each further failure opens a lockout
 * that doubles from 30 seconds to a 900-second cap, and a success clears the count. A table
 * bounded by capacity must not evict a key still locked out, and keys must stay short yet keep
 * names and addresses apart.
 */
#include "backend/services/login_throttle.hpp"

#include <gtest/gtest.h>

#include "tests/support/fixed_clock.hpp"

namespace tikro::services {
namespace {

constexpr std::int64_t kStart = 1780000000;

TEST(LoginThrottleTest, WindowDoublesUpToFifteenMinutesAndNeverLocksOtherKeys) {
  tikro::testing::FixedClock clock(kStart);
  LoginThrottle throttle;
  const auto key = LoginThrottle::key("cajera", "192.168.1.20");
  const auto other_address = LoginThrottle::key("cajera", "192.168.1.21");
  for (int i = 0; i < 4; ++i) throttle.record_failure(key);
  EXPECT_EQ(throttle.retry_after(key), std::nullopt);

  std::int64_t now = kStart;
  // Each window is 30·2ⁿ seconds: 30, 60, 120, 240, 480, after which 960 is capped to 900, so 900
  // appears twice.
  const std::vector<std::int64_t> windows = {30, 60, 120, 240, 480, 900, 900};
  for (auto window : windows) {
    throttle.record_failure(key);
    EXPECT_EQ(throttle.retry_after(key), window);
    throttle.record_failure(key);  // refused attempts change nothing
    EXPECT_EQ(throttle.retry_after(key), window);
    EXPECT_EQ(throttle.retry_after(other_address), std::nullopt);
    // Moving the clock forward by exactly the window ends the lockout, so retry_after counts
    // seconds from the failure that opened it.
    now += window;
    clock.set(now);
    EXPECT_EQ(throttle.retry_after(key), std::nullopt);
  }
  throttle.record_success(key);
  throttle.record_failure(key);
  EXPECT_EQ(throttle.retry_after(key), std::nullopt) << "a success starts the count again";
}

TEST(LoginThrottleTest, StaysBoundedWithoutWashingOutARefusedKey) {
  tikro::testing::FixedClock clock(kStart);
  // With capacity 3, the flood of 50 new keys leaves the size at 3, yet the target still locked
  // out keeps its entry.
  LoginThrottle throttle(3);
  const auto target = LoginThrottle::key("duena", "10.0.0.9");
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) throttle.record_failure(target);
  ASSERT_TRUE(throttle.retry_after(target));
  clock.set(kStart + 10);  // the target's window is still running
  for (int i = 0; i < 50; ++i) {
    throttle.record_failure(LoginThrottle::key("nombre" + std::to_string(i), "10.0.0.9"));
  }
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_TRUE(throttle.retry_after(target)) << "a flood of new names does not free the locked key";
}

TEST(LoginThrottleTest, KeysStaySmallWhateverTheUserNameSent) {
  // The login body may carry a user name of megabytes; the table holds
  // thousands of keys, so a key must not grow with the name.
  const std::string huge(1 << 20, 'a');
  std::string almost = huge;
  almost.back() = 'b';
  const auto key = LoginThrottle::key(huge, "10.0.0.9");
  EXPECT_LE(key.size(), 64u);
  EXPECT_EQ(key, LoginThrottle::key(huge, "10.0.0.9"));
  EXPECT_NE(key, LoginThrottle::key(almost, "10.0.0.9"));
  EXPECT_NE(key, LoginThrottle::key(huge, "10.0.0.8"));
  EXPECT_NE(LoginThrottle::key("ab", "10.0.0.1"), LoginThrottle::key("b", "10.0.0.1a"));
}

}  // namespace
}  // namespace tikro::services
