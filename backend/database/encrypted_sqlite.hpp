#pragma once
// Preparation of the local database file before the engine opens it.
//
// Storage modes (fixed for the life of a process):
//   SQLCipher - encryption on and a "sqlite:///" address: the file is brought
//               to one state, a SQLCipher file under the current key, and
//               every connection is set up with the key and cipher settings.
//   Plain     - encryption off (TIKRO_SQLITE_ENCRYPTION is "0", "no", "off" or
//               "false", trimmed, any case) or a server address: the address
//               is used unchanged and no statement is issued on connect.
// The SQLCipher engine is always part of this program, so the mode that keeps
// a decrypted working copy is never needed; sync_encrypted_sqlite() and
// finalize_encrypted_sqlite() are kept as the (empty) points where callers
// write the storage back.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tikro::db {

// Error texts the launcher recognises.
inline constexpr std::string_view kSqlcipherDriverMissing = "sqlcipher_driver_missing_for_encrypted_database";
inline constexpr std::string_view kNotADatabaseMessage = "file is not a database";

inline constexpr std::string_view kSqliteAddressPrefix = "sqlite:///";

// Reasons written into the note of files set aside.
inline constexpr std::string_view kReasonSqlcipherInvalidKey = "sqlcipher-invalid-key";
inline constexpr std::string_view kReasonFernetInvalidKey = "fernet-invalid-key";

// Reads TIKRO_SQLITE_ENCRYPTION (absent means on).
bool sqlite_encryption_enabled();

// Returns the address to open and remembers the mode and the key material.
// In SQLCipher mode it migrates what it finds at the path (plaintext file,
// file under a legacy key, `.enc` copy) and sets unreadable files aside in
// `recovery/`. Called once per process; again only after
// reset_encrypted_sqlite_state().
std::string prepare_sqlite_database_url(const std::string& database_url, const std::string& key_material,
                                        const std::vector<std::string>& legacy_key_materials);

// Forgets the mode and the key material of the last preparation.
void reset_encrypted_sqlite_state();

// Whether the last preparation switched SQLCipher mode on.
bool sqlcipher_mode_enabled();

// The setup every new connection gets in the current mode: in SQLCipher mode
// the key, cipher_page_size 4096, kdf_iter 256000, cipher_hmac_algorithm
// HMAC_SHA512, cipher_kdf_algorithm PBKDF2_HMAC_SHA512, foreign_keys ON and a
// read of sqlite_master (a wrong key fails here, as "file is not a database");
// in plain mode nothing (an empty function).
// In SQLCipher mode the page key (sqlcipher_keys.hpp) is derived once per
// process and file, checked against the file, and given to the engine as a
// raw key from then on; a file it does not open gets the key material as
// before.
std::function<void(sqlite3*)> sqlite_connect_hook();
void apply_sqlcipher_pragmas(sqlite3* db, std::string_view key_material);

// The launcher hands the checked page key of the prepared file to the servers
// it starts, so that they need not derive it again: page_key_hand_over()
// gives it in the engine's form with the salt, "x'{64 hex}{32 hex}'" (nothing
// outside SQLCipher mode or when there is none), and offer_page_key() takes
// such a text in the child before its preparation. An offered key is used
// only for a file with its salt that it opens; otherwise it is ignored.
std::optional<std::string> page_key_hand_over();
void offer_page_key(std::string text);

// Derives and checks the page key of the file at `path` under
// `key_material` ahead of the preparation, which then finds it ready (see
// derive_page_key_ahead() in engine.hpp). A preparation that starts
// meanwhile waits for it rather than deriving twice.
void warm_page_key(const std::filesystem::path& path, const std::string& key_material);

// After every commit and schema change, and at exit after the pool is closed:
// nothing to write back with SQLCipher.
void sync_encrypted_sqlite();
void finalize_encrypted_sqlite();

// The file that holds the data at rest (what a backup copies).
std::filesystem::path persistent_sqlite_path(const std::filesystem::path& path);

// Opening checks. The probe sets only the key (the cipher values are the
// engine's defaults) and reads the schema count; a missing file is false.
bool encrypted_probe(const std::filesystem::path& path, std::string_view key_material);
// The same, throwing the engine's error instead of answering false.
void assert_encrypted_opens(const std::filesystem::path& path, std::string_view key_material);
// True when plain SQLite cannot read the file (encrypted or damaged); false
// when it reads or does not exist.
bool plaintext_probe_unreadable(const std::filesystem::path& path);

// The folder where a `.enc` copy is decrypted while it is migrated:
// "{system temporary folder}/TIKRO Brio/migration".
std::filesystem::path migration_temp_folder();

// Brings the file at `path` to a SQLCipher file under `key_material`
// (the migration run by prepare_sqlite_database_url in SQLCipher mode).
void migrate_to_sqlcipher(const std::filesystem::path& path, const std::string& key_material,
                          const std::vector<std::string>& legacy_key_materials);

}  // namespace tikro::db
