/*
 * Reads optional override variables from the environment, treating unset and empty alike, and
 * turns numbers into range-checked ints; env_port is env_int bounded to TCP ports.
 */
#include "desktop_launcher/environment_overrides.hpp"

#include <charconv>
#include <cstdlib>

#include "backend/core/settings.hpp"

namespace tikro::launcher {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

int env_int(const char* name, int fallback, int min, int max) {
  auto text = env_text(name);
  if (!text) return fallback;
  int number = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  // The whole text must parse within range: "80x", "-1" or "70000" for a port throw with the name
  // and range.
  if (error != std::errc() || end != text->data() + text->size() || number < min || number > max) {
    throw core::SettingsError(name, std::string(name) + " is not a whole number between " + std::to_string(min) +
                                        " and " + std::to_string(max));
  }
  return number;
}

int env_port(const char* name, int fallback) { return env_int(name, fallback, 0, 65535); }

}  // namespace tikro::launcher
