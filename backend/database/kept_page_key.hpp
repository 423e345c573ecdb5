#pragma once
// The page key of the store's file, kept between starts. Deriving it from the
// passphrase (PBKDF2-HMAC-SHA512, 256,000 rounds) takes about a third of a
// second, most of a start on a small machine; a start that finds it kept for
// the same file, salt and passphrase uses it instead.
//
// The key is kept as the runtime secrets are, protected for the current user
// (core/user_protection.hpp: AES-256-GCM under a key outside the data root),
// in "{file}.pagekey" beside the database file: whoever can open it could
// open the runtime secrets too. When protection is not available nothing is
// kept. The protected text is the JSON object {"path", "salt", "check",
// "key"}: the file's path, its salt in hex, HMAC-SHA256 of the salt under the
// passphrase (so that a changed passphrase does not use the old key) and the
// raw key text "x'...'". A caller still checks that the key opens the file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::db {

// "{database file}.pagekey".
std::filesystem::path kept_page_key_file(const std::filesystem::path& database);

// The raw key text kept for the file at `path` under `passphrase`, whose
// salt is `salt`; nothing when none is kept for exactly these.
std::optional<std::string> kept_page_key(const std::filesystem::path& path, std::string_view passphrase,
                                         std::string_view salt);

// Keeps `raw_key` for the file unless exactly this is kept already, so a
// start that changes nothing writes nothing. Failures are swallowed: the
// next start derives the key again.
void keep_page_key(const std::filesystem::path& path, std::string_view passphrase, std::string_view salt,
                   std::string_view raw_key);

}  // namespace tikro::db
