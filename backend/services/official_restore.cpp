/*
 * Restores a store from an official backup package onto this data root. The key values come from
 * configuration or from `input`, and they form the package key. The package is opened and its
 * database file is written under a temporary name. That file is proved with the database key
 * carried inside the package. An existing store is set aside only when forced. The file is then
 * renamed into place, and the package's key materials are kept as runtime secrets. Each secret
 * copy held in memory is wiped with OPENSSL_cleanse once it is no longer needed.
 */
#include "backend/services/official_restore.hpp"

#include <openssl/crypto.h>
#include <sqlcipher/sqlite3.h>

#include <memory>

#include "backend/core/atomic_file.hpp"
#include "backend/core/error.hpp"
#include "backend/core/runtime_secrets.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/unreadable_files.hpp"
#include "backend/services/official_backup.hpp"

namespace tikro::services {
namespace {

namespace fs = std::filesystem;
using core::refuse;

// Reads one key value. Trailing CR and LF are stripped, so "abc\r\n" from a Windows terminal gives
// "abc". Both end of input and a blank line refuse with kRestoreKeyMissing.
std::string next_line(std::istream& input) {
  std::string line;
  if (!std::getline(input, line)) refuse(kRestoreKeyMissing);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) refuse(kRestoreKeyMissing);
  return line;
}

struct Counts {
  std::int64_t sales = 0;
  std::int64_t users = 0;
};

// Opens the file under the key material, checks it, and counts what a shop
// owner looks for first; nothing when it does not open whole.
std::optional<Counts> prove_store(const fs::path& file, std::string_view key_material) {
  sqlite3* raw = nullptr;
  // READWRITE without CREATE, so a missing file fails instead of opening an empty database. The
  // unique_ptr closes the handle on every return, including after a failed open.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return std::nullopt;
  // The key is applied only when encryption is enabled. A key that cannot be applied counts as a
  // file that does not open.
  if (db::sqlite_encryption_enabled()) {
    try {
      db::apply_sqlcipher_pragmas(db.get(), key_material);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Returns the first column of the first row as text, and an empty string for NULL. It gives
  // nothing when the statement cannot be prepared or yields no row, for example when a table is
  // missing or the key is wrong.
  auto scalar = [&](const char* sql) -> std::optional<std::string> {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
    const auto* text = sqlite3_column_text(stmt, 0);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  };
  // quick_check answers exactly "ok" only for a sound file. Any other text describes damage.
  if (scalar("PRAGMA quick_check") != std::optional<std::string>("ok")) return std::nullopt;
  auto sales = scalar("SELECT COUNT(*) FROM sales");
  auto users = scalar("SELECT COUNT(*) FROM users");
  if (!sales || !users) return std::nullopt;
  // COUNT(*) comes back as text, so "42" becomes 42.
  return Counts{std::stoll(*sales), std::stoll(*users)};
}

}  // namespace

RestoreOutcome restore_official_backup(const RestoreOptions& options, std::istream& input) {
  const core::Settings configured = core::load_configured_settings();
  const fs::path target = db::persistent_sqlite_path(configured.database_file());
  std::error_code ec;
  const bool store_there = fs::exists(target, ec);
  // Refuses before any key is read or anything is written.
  if (store_there && !options.force) refuse(kRestoreStoreExists);

  // The cloud credential is preferred, then the field key material. Input lines are read only for
  // values the configuration leaves empty, in the key's order.
  std::string first = !configured.nimbra_tikro_client_secret.empty() ? configured.nimbra_tikro_client_secret
                                                                      : configured.secret_encryption_key;
  if (first.empty()) first = next_line(input);
  std::string database_key = configured.sqlite_encryption_key;
  if (database_key.empty()) database_key = next_line(input);
  const std::string store_code = next_line(input);
  // The chosen value fills both slots. package_key_material uses the field key only when the
  // credential is empty, so either way the key rests on this one value.
  std::string material = package_key_material(first, first, database_key, store_code);
  OPENSSL_cleanse(first.data(), first.size());
  OPENSSL_cleanse(database_key.data(), database_key.size());

  // A wrong key, a damaged file or a foreign format refuses here, before the data root is touched.
  OpenedBackup opened = open_official_backup(options.package, material);
  OPENSSL_cleanse(material.data(), material.size());
  RestoreOutcome outcome;
  // Manifest fields that are absent become empty strings in the outcome.
  outcome.store_code = opened.manifest.value("store_code", "");
  outcome.store_name = opened.manifest.value("store_name", "");
  outcome.created_at = opened.manifest.value("created_at", "");
  outcome.database = target;
  std::string sqlite_key = opened.runtime.value("sqlite_encryption_key", "");
  std::string field_key = opened.runtime.value("secret_encryption_key", "");

  // The file is proved under its temporary name, then put in place.
  const fs::path staged = core::temporary_sibling(target);
  // The temporary sibling keeps a half-written file from ever sitting at the target path.
  core::write_file_atomically(staged, opened.database);
  // Proved with the database key from the package, not the configured one, because that key will
  // open the store from now on.
  auto counts = prove_store(staged, sqlite_key);
  if (!counts) {
    // The error-code overload is used, so a failed removal does not hide the refusal that follows.
    fs::remove(staged, ec);
    refuse(kRestoreDoesNotOpen);
  }
  outcome.sales = counts->sales;
  outcome.users = counts->users;

  // The existing store is set aside only after the new file has proved itself, so a failed restore
  // leaves it where it was.
  if (store_there) {
    outcome.set_aside_note =
        db::set_unreadable_files_aside(target, "Apartado al restaurar un respaldo oficial.").note;
  }
  fs::rename(staged, target);
  // The key materials, kept for this user as a start would keep them.
  core::keep_runtime_secret("sqlite_encryption_key", sqlite_key);
  // The field key is kept only when the package carries one. The database key is always kept.
  if (!field_key.empty()) core::keep_runtime_secret("secret_encryption_key", field_key);
  auto snapshot = opened.runtime.find("runtime_file_snapshot");
  if (snapshot != opened.runtime.end() && snapshot->is_string()) {
    // The JWT secret is taken from the runtime file's text as stored in the package, and is kept
    // only when that text holds one.
    std::string jwt = core::stored_runtime_secret(snapshot->get<std::string>(), "jwt_secret");
    if (!jwt.empty()) core::keep_runtime_secret("jwt_secret", jwt);
    OPENSSL_cleanse(jwt.data(), jwt.size());
  }
  OPENSSL_cleanse(sqlite_key.data(), sqlite_key.size());
  OPENSSL_cleanse(field_key.data(), field_key.size());
  return outcome;
}

}  // namespace tikro::services
