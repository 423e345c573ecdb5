#pragma once
// What the database encryption derives from key materials (the texts of the
// runtime secrets). The material itself never reaches the engine or a file.
#include <string>
#include <string_view>
#include <vector>

namespace tikro::db {

// The SQLCipher passphrase: lowercase hex of SHA-256 (64 characters). The
// engine derives the page key from it with its own KDF.
std::string sqlcipher_passphrase(std::string_view key_material);

// Drops empty texts and repeats, keeping the first occurrence.
std::vector<std::string> deduplicated_key_materials(const std::vector<std::string>& materials);

}  // namespace tikro::db
