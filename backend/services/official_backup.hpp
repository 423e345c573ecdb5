#pragma once
// The official backup: the store's encrypted database file and the keys that
// open it, packed into one encrypted file, uploaded to the cloud service and
// kept locally (only the newest uploaded file), and read back to bring a shop
// back on another machine.
//
// The file is the text of one Fernet token whose plaintext is a ZIP archive
// (deflate) with, in this order: "manifest.json", the database file as
// "local/sqlite/tikro_kora_pos.db", and "local/sc/runtime.dat" (the two key
// materials, and the runtime secret file's text when it can be read). The
// token's key comes from the cloud credential (or the field key material),
// the database key material and the store's code (package_key_material).
// The archive never touches the disk in plain form: it is made, encrypted
// and written in one pass, from a copy of the database file taken inside a
// read transaction (so commits go on while it is compressed and encrypted,
// and the copy is the store as of one moment).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/settings.hpp"
#include "backend/database/session.hpp"
#include "backend/services/official_backup_package.hpp"

namespace tikro::services {

inline constexpr std::string_view kOfficialBackupRequiresSqlite = "official_backup_requires_sqlite";
inline constexpr std::string_view kBackupStoreNotFound = "store_not_found";
inline constexpr std::string_view kSqliteDatabaseNotFound = "sqlite_database_not_found";
inline constexpr std::string_view kBackupFormat = "tikro-brio-official-backup";
inline constexpr int kBackupFormatVersion = 1;
inline constexpr std::string_view kBackupExtension = ".tikrobackup";
inline constexpr std::string_view kBackupDatabaseEntry = "local/sqlite/tikro_kora_pos.db";
inline constexpr std::string_view kBackupRuntimeEntry = "local/sc/runtime.dat";

// Trimmed, lower-cased; each run of characters outside a-z and 0-9 becomes
// one "-", with none at either end; the first 80 characters; "tikro" when
// nothing is left.
std::string backup_slug(std::string_view text);

// "{name slug}-{code slug}-{local stamp %Y-%m-%d-%H-%M-%S}.tikrobackup".
std::string backup_file_name(std::string_view store_name, std::string_view store_code, std::string_view stamp);

// The text whose SHA-256 makes the package key: the cloud credential (or
// the field key material when it is empty), the database key material and
// the store code, joined with "|".
std::string package_key_material(std::string_view client_secret, std::string_view secret_encryption_key,
                                 std::string_view sqlite_encryption_key, std::string_view store_code);

// "{data root}/local/backups/official".
std::filesystem::path official_backup_folder();

class OfficialBackupService {
 public:
  // `session` should be a read session: it reads the store's name and code
  // and copies the database file in one read transaction, which
  // create_package ends before it compresses and encrypts (a write session
  // would keep other writers out during the copy).
  explicit OfficialBackupService(db::Session& session, const core::Settings& settings = core::settings());

  // Makes the package of store `store_id` in official_backup_folder().
  // Refuses (core::ServiceError) with the codes above.
  OfficialBackupPackage create_package(std::int64_t store_id);

  // Deletes every other ".tikrobackup" file in `keep`'s folder, ignoring
  // files that cannot be deleted.
  static void prune_local_official_backups(const OfficialBackupPackage& keep);

 private:
  db::Session& session_;
  const core::Settings& settings_;
};

// What a package holds, once opened.
struct OpenedBackup {
  nlohmann::json manifest;
  std::string database;  // the database file's bytes
  nlohmann::json runtime;  // the key materials (and the runtime file's text)
  ~OpenedBackup();
};

inline constexpr std::string_view kBackupUnreadable = "backup_unreadable";        // wrong key or damaged
inline constexpr std::string_view kBackupNotOfficial = "backup_format_unknown";   // another format or version
inline constexpr std::string_view kBackupIncomplete = "backup_incomplete";        // an entry is missing

// Opens the package file at `path` under the key of `key_material`;
// refuses (core::ServiceError) with the codes above.
OpenedBackup open_official_backup(const std::filesystem::path& path, std::string_view key_material);

}  // namespace tikro::services
