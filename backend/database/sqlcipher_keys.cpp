#include "backend/database/sqlcipher_keys.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "backend/core/encoding.hpp"

namespace tikro::db {

namespace {

std::string sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

std::string sqlcipher_passphrase(std::string_view key_material) {
  return core::hex_encode(sha256(key_material));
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
