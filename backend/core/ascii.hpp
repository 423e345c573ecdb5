#pragma once
// ASCII-only text helpers for protocol words (header names, schemes, hosts),
// where letter case carries no meaning and the locale must play no part.
#include <string>
#include <string_view>

namespace tikro::core {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace tikro::core
