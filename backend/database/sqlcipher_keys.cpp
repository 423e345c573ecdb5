#include "backend/database/sqlcipher_keys.hpp"

#include <algorithm>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"

namespace tikro::db {

std::string sqlcipher_passphrase(std::string_view key_material) {
  return core::hex_encode(core::sha256(key_material));
}

std::vector<std::string> deduplicated_key_materials(const std::vector<std::string>& materials) {
  std::vector<std::string> out;
  for (const auto& m : materials) {
    if (m.empty() || std::find(out.begin(), out.end(), m) != out.end()) continue;
    out.push_back(m);
  }
  return out;
}

}  // namespace tikro::db
