/*
 * Escapes text for the two command formats the installer writes: single-quoted shell words and
 * desktop entry values. desktop_exec_value builds the Exec line and hands it to
 * desktop_string_value for the final backslash doubling.
 */
#include "installer/quoting.hpp"

namespace tikro::installer {

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string desktop_exec_value(const std::vector<std::string>& arguments) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    std::string word;
    for (char c : argument) {
      if (c == '%') {
        word += "%%";
      } else {
        word += c;
      }
    }
    // An empty argument is quoted too so it stays a word. Example: a$b becomes "a\$b", then
    // "a\\$b" after the final doubling.
    if (word.find_first_of(kReserved) != std::string::npos || word.empty()) {
      std::string quoted = "\"";
      for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
      }
      quoted += '"';
      word = quoted;
    }
    line += word;
  }
  return desktop_string_value(line);
}

std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tikro::installer
