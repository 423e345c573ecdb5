#include "backend/services/login_throttle.hpp"

#include <algorithm>

#include "backend/core/digest.hpp"

namespace tikro::services {

std::string LoginThrottle::key(std::string_view username, std::string_view peer_address) {
  // An address never holds a NUL, so no two pairs give the same text. The
  // key is its digest: a user name as sent can be megabytes long, and the
  // table must stay small however many keys it holds.
  std::string pair(peer_address);
  pair.push_back('\0');
  pair.append(username);
  return core::sha256(pair);
}

std::optional<std::int64_t> LoginThrottle::retry_after(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const auto now = core::utc_now();
  if (it->second.blocked_until <= now) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::seconds>(it->second.blocked_until - now);
  return std::max<std::int64_t>(1, left.count());
}

void LoginThrottle::record_failure(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (max_keys_ == 0) return;
    if (entries_.size() >= max_keys_) make_room();
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& entry = it->second;
  const auto now = core::utc_now();
  entry.last_failure = now;
  if (entry.blocked_until > now) return;  // refused attempts are not checked, so not counted
  entry.failures += 1;
  if (entry.failures < kFreeFailures) return;
  entry.window = entry.window.count() == 0 ? kFirstWindow : std::min(entry.window * 2, kLongestWindow);
  entry.blocked_until = now + entry.window;
}

void LoginThrottle::record_success(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

void LoginThrottle::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t LoginThrottle::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void LoginThrottle::make_room() {
  // Keys refused now go last, so that a flood of new names cannot wash a
  // refused key out; among them the one whose window ends first goes.
  const auto now = core::utc_now();
  auto rank = [now](const Entry& e) {
    const bool blocked = e.blocked_until > now;
    return std::make_pair(blocked, blocked ? e.blocked_until : e.last_failure);
  };
  auto victim = std::min_element(entries_.begin(), entries_.end(),
                                 [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
  if (victim != entries_.end()) entries_.erase(victim);
}

}  // namespace tikro::services
