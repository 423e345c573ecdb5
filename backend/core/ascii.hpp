#pragma once
// ASCII-only text helpers for protocol words (header names, schemes, hosts,
// setting names), where letter case carries no meaning and the locale must
// play no part. Text people type goes through utf8.hpp (strip_whitespace).
#include <string>
#include <string_view>

namespace tikro::core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// The ASCII white space: space, tab, CR, LF, form feed, vertical tab.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n\f\v";

// `text` without the leading and trailing characters of `blanks`.
constexpr std::string_view trim_ascii(std::string_view text, std::string_view blanks = kAsciiBlanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// HTTP's optional white space: spaces and tabs only (a header value, a
// parameter, a setting's value). Other control characters stay, to be refused
// where they do not belong.
inline constexpr std::string_view kOptionalWhitespace = " \t";

constexpr std::string_view trim_ows(std::string_view text) { return trim_ascii(text, kOptionalWhitespace); }

}  // namespace tikro::core
