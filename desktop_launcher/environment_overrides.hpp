#pragma once
// Variables read straight from the environment by the program's roles (test
// and benchmark overrides, not Settings fields). A value that does not parse
// throws core::SettingsError naming the variable, never its value.
#include <optional>
#include <string>

namespace tikro::launcher {

// The variable's value, or nothing when it is unset or empty.
std::optional<std::string> env_text(const char* name);

// A whole number between `min` and `max`, or `fallback` when unset or empty.
int env_int(const char* name, int fallback, int min, int max);

// A TCP port (0 to 65535), or `fallback` when unset or empty.
int env_port(const char* name, int fallback);

}  // namespace tikro::launcher
