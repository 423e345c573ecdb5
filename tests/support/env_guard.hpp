#pragma once
// Sets and unsets environment variables for one test and puts every one of
// them back as it was when the guard goes away (in reverse order).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::testing {

class EnvGuard {
 public:
  EnvGuard() = default;
  // Sets `name` to `value` at once, or unsets it when there is no value.
  EnvGuard(std::string_view name, std::optional<std::string_view> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tikro::testing
