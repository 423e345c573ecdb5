/*
 * Example: "50%" becomes "%50\%%", with the text's own '%' escaped and a wildcard added at each
 * end.
 */
#include "backend/database/like_pattern.hpp"

namespace tikro::db {

std::string like_contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace tikro::db
