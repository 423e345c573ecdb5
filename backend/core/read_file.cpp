/*
 * Reads a whole file in binary mode into a string, returning nothing when opening fails or the
 * stream fails hard.
 */
#include "backend/core/read_file.hpp"

#include <fstream>
#include <sstream>

namespace tikro::core {

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace tikro::core
