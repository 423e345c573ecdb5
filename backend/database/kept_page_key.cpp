/*
 * Keeps a derived page key next to the database in a "{file}.pagekey" record, protected for the
 * user, so a later run can skip the derivation. The record is a JSON object of path, hex salt,
 * check and key; the key is handed out only when all three of path, salt and an HMAC-SHA256 check
 * of passphrase and salt match, so a new passphrase or a new salt finds nothing. Both entry points
 * swallow every exception, and plaintext copies are cleansed after use.
 */
#include "backend/database/kept_page_key.hpp"

#include <nlohmann/json.hpp>

#include "backend/core/atomic_file.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/user_protection.hpp"

namespace tikro::db {
namespace {

namespace fs = std::filesystem;

using core::cleanse;

// The record stores this hex HMAC instead of the passphrase, yet still ties the key to it.
std::string check_of(std::string_view passphrase, std::string_view salt) {
  return core::hex_encode(core::hmac_sha256(passphrase, salt));
}

// The kept record, or null when there is none or it does not open.
nlohmann::json read_kept(const fs::path& path) {
  auto stored = core::read_file(kept_page_key_file(path));
  // Text without the user-key prefix is treated as no record.
  if (!stored || !stored->starts_with(core::kUserKeyPrefix)) return nullptr;
  std::string plain = core::unprotect_for_user(*stored);
  // Parsing without exceptions yields a discarded value on bad text, which then fails the object
  // test.
  nlohmann::json kept = nlohmann::json::parse(plain, nullptr, false);
  cleanse(plain);
  if (!kept.is_object()) return nullptr;
  // matches indexes all four fields, so a record lacking any of them, or holding a non-string one,
  // is rejected here.
  for (const char* name : {"path", "salt", "check", "key"}) {
    if (!kept.contains(name) || !kept[name].is_string()) return nullptr;
  }
  return kept;
}

bool matches(const nlohmann::json& kept, const fs::path& path, std::string_view passphrase, std::string_view salt) {
  return kept.is_object() && kept["path"] == path.string() && kept["salt"] == core::hex_encode(salt) &&
         kept["check"] == check_of(passphrase, salt);
}

void cleanse_key(nlohmann::json& kept) {
  if (kept.is_object() && kept.contains("key") && kept["key"].is_string()) cleanse(kept["key"].get_ref<std::string&>());
}

}  // namespace

fs::path kept_page_key_file(const fs::path& database) {
  return database.parent_path() / (database.filename().string() + ".pagekey");
}

std::optional<std::string> kept_page_key(const fs::path& path, std::string_view passphrase, std::string_view salt) {
  try {
    nlohmann::json kept = read_kept(path);
    std::optional<std::string> key;
    // A null record fails the object test in matches, so no key is returned.
    if (matches(kept, path, passphrase, salt)) key = kept["key"].get<std::string>();
    cleanse_key(kept);
    return key;
  } catch (...) {
    // A failure while reading or unprotecting the record counts as no kept key.
    return std::nullopt;
  }
}

void keep_page_key(const fs::path& path, std::string_view passphrase, std::string_view salt,
                   std::string_view raw_key) {
  try {
    nlohmann::json kept = read_kept(path);
    // An identical record already on disk is not rewritten.
    const bool same = matches(kept, path, passphrase, salt) && kept["key"] == raw_key;
    cleanse_key(kept);
    if (same) return;
    nlohmann::json record = {{"path", path.string()},
                             {"salt", core::hex_encode(salt)},
                             {"check", check_of(passphrase, salt)},
                             {"key", std::string(raw_key)}};
    std::string plain = record.dump();
    cleanse_key(record);
    std::string stored = core::protect_for_user(plain);
    cleanse(plain);
    // Without a key of the user the "protected" text is the key itself: keep nothing.
    if (stored.starts_with(core::kUserKeyPrefix)) {
      // The atomic write keeps a reader from ever seeing a half-written record.
      core::write_file_atomically(kept_page_key_file(path), stored);
    }
    cleanse(stored);
  } catch (...) {
    // Keeping the key only saves time.
  }
}

}  // namespace tikro::db
