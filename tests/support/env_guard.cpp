/*
 * Records each variable's prior value, or its absence, before changing it, and on destruction
 * replays those records newest first. A variable touched twice therefore ends at the value it had
 * before the first touch.
 */
#include "tests/support/env_guard.hpp"

#include <cstdlib>

namespace tikro::testing {

void EnvGuard::remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void EnvGuard::set(std::string_view name, std::string_view value) {
  std::string key(name);
  remember(key);
  ::setenv(key.c_str(), std::string(value).c_str(), 1);
}

void EnvGuard::unset(std::string_view name) {
  std::string key(name);
  remember(key);
  ::unsetenv(key.c_str());
}

EnvGuard::EnvGuard(std::string_view name, std::optional<std::string_view> value) {
  if (value) {
    set(name, *value);
  } else {
    unset(name);
  }
}

EnvGuard::~EnvGuard() {
  // The reverse walk matters: after two sets of the same name, the second record holds the first
  // new value, and replaying it last would leave that value instead of the original.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

}  // namespace tikro::testing
