#pragma once
// Slows down online guessing of PINs and passwords: after kFreeFailures
// consecutive failed logins for one key (user name and peer address), the
// key is refused for a window of 30 seconds; each further failure after a
// window has passed refuses it again for twice as long, up to 15 minutes. A
// success forgets the key. No account is locked: another address, or the
// end of the window, may try again.
//
// Kept in memory and bounded: when kMaxKeys keys are held, the one whose
// last failure is oldest makes room (keys refused at the moment go last). Times come from core::utc_now().
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/core/clock.hpp"

namespace tikro::services {

class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstWindow{30};
  static constexpr std::chrono::seconds kLongestWindow{15 * 60};
  static constexpr std::size_t kDefaultMaxKeys = 10000;

  explicit LoginThrottle(std::size_t max_keys = kDefaultMaxKeys) : max_keys_(max_keys) {}

  // A fixed-size key (a digest) for the pair, whatever the length of the name.
  static std::string key(std::string_view username, std::string_view peer_address);

  // Whole seconds (at least 1) until the key may try again; nullopt when it may now.
  std::optional<std::int64_t> retry_after(const std::string& key) const;
  void record_failure(const std::string& key);
  void record_success(const std::string& key);
  // Forgets every key (a process-wide throttle between tests).
  void clear();

  std::size_t size() const;

 private:
  struct Entry {
    int failures = 0;
    std::chrono::seconds window{0};  // the last window imposed; zero before the first
    core::UtcTime blocked_until{};
    core::UtcTime last_failure{};
  };
  void make_room();

  std::size_t max_keys_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tikro::services
