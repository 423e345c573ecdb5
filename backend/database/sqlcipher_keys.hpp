#pragma once
// What the database encryption derives from key materials (the texts of the
// runtime secrets). The material itself never reaches the engine or a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::db {

// The SQLCipher passphrase: lowercase hex of SHA-256 (64 characters). The
// engine derives the page key from it with its own KDF.
std::string sqlcipher_passphrase(std::string_view key_material);

// The page key SQLCipher derives from a passphrase and a file's salt with the
// settings of our files (PBKDF2-HMAC-SHA512, 256000 rounds, 32 bytes), as the
// engine's raw key text "x'{64 hex digits}'". A connection keyed with it skips
// the engine's own derivation (the slow part of opening a connection); the
// text is as secret as the material and never leaves the process's memory
// but through the launcher's hand-over to its children.
std::string sqlcipher_page_key(std::string_view passphrase, std::string_view salt);

// How many page keys this process has derived with sqlcipher_page_key().
std::uint64_t page_key_derivations();

// The 16-byte salt at the head of a SQLCipher file; nothing when the file is
// missing, shorter than a page header, or a plain SQLite file.
std::optional<std::string> sqlcipher_file_salt(const std::filesystem::path& path);

// Drops empty texts and repeats, keeping the first occurrence.
std::vector<std::string> deduplicated_key_materials(const std::vector<std::string>& materials);

}  // namespace tikro::db
