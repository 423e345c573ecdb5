#include "backend/database/encrypted_sqlite.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "backend/core/ascii.hpp"
#include "backend/core/atomic_file.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/fernet.hpp"
#include "backend/core/read_file.hpp"
#include "backend/database/database_error.hpp"
#include "backend/database/kept_page_key.hpp"
#include "backend/database/sqlcipher_keys.hpp"
#include "backend/database/sqlite_connection.hpp"
#include "backend/database/unreadable_files.hpp"

namespace tikro::db {

namespace fs = std::filesystem;

namespace {

// Module state of the process: the mode, the key material and the file of
// the last preparation.
struct State {
  bool sqlcipher = false;
  std::string key_material;
  fs::path path;
};

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

State& state() {
  static State s;
  return s;
}

// The passphrase travels in a statement; the statement text is wiped after use.
void exec_key_pragma(sqlite3* db, const char* pragma, std::string_view key_material) {
  std::string sql = std::string("PRAGMA ") + pragma + " = '" + sqlcipher_passphrase(key_material) + "'";
  try {
    exec_sqlite(db, sql.c_str());
  } catch (...) {
    OPENSSL_cleanse(sql.data(), sql.size());
    throw;
  }
  OPENSSL_cleanse(sql.data(), sql.size());
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

fs::path sibling(const fs::path& path, const char* suffix) {
  return path.parent_path() / (path.filename().string() + suffix);
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

using core::cleanse;

// The page key of one file under one key material, derived (or taken over)
// at most once per process: deriving it is the slow part of opening a
// connection. `raw` is empty when the file did not open with the derived key;
// the engine then derives on every connection as before.
struct PageKey {
  fs::path path;
  std::string material;
  std::string salt;
  std::string raw;
};

struct PageKeys {
  std::mutex mutex;
  std::optional<PageKey> known;
  std::string offered;  // a key handed over by the launcher: "x'{key}{salt}'"
};

PageKeys& page_keys() {
  static PageKeys keys;
  return keys;
}

void forget_page_key() {
  auto& keys = page_keys();
  std::lock_guard lock(keys.mutex);
  if (keys.known) {
    cleanse(keys.known->material);
    cleanse(keys.known->raw);
  }
  keys.known.reset();
}

void exec_raw_key_pragma(sqlite3* db, const std::string& raw_key) {
  std::string sql = "PRAGMA key = \"" + raw_key + "\"";
  try {
    exec_sqlite(db, sql.c_str());
  } catch (...) {
    cleanse(sql);
    throw;
  }
  cleanse(sql);
}

void apply_cipher_settings(sqlite3* db) {
  exec_sqlite(db, "PRAGMA cipher_page_size = 4096");
  exec_sqlite(db, "PRAGMA kdf_iter = 256000");
  exec_sqlite(db, "PRAGMA cipher_hmac_algorithm = HMAC_SHA512");
  exec_sqlite(db, "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512");
  exec_sqlite(db, "PRAGMA foreign_keys = ON");
  exec_sqlite(db, "SELECT count(*) FROM sqlite_master");
}

bool raw_key_opens(const fs::path& path, const std::string& raw_key) {
  try {
    SqliteHandle db = open_sqlite(path.string(), false);
    exec_raw_key_pragma(db.get(), raw_key);
    apply_cipher_settings(db.get());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The page key taken from a hand-over text when it is for this salt.
std::optional<std::string> offered_key_for(const std::string& offered, const std::string& salt) {
  constexpr std::size_t kKeyHex = 64, kSaltHex = 32;
  if (offered.size() != kKeyHex + kSaltHex + 3 || !offered.starts_with("x'") || !offered.ends_with("'")) {
    return std::nullopt;
  }
  auto offered_salt = core::hex_decode(std::string_view(offered).substr(2 + kKeyHex, kSaltHex));
  if (!offered_salt || *offered_salt != salt) return std::nullopt;
  return "x'" + offered.substr(2, kKeyHex) + "'";
}

// The checked page key of the file at `path` under `key_material`; nothing
// for a missing, empty or plain file, or when the derived key does not open it.
std::optional<std::string> page_key_for(const fs::path& path, const std::string& key_material) {
  const auto salt = sqlcipher_file_salt(path);
  if (!salt) return std::nullopt;
  auto& keys = page_keys();
  std::lock_guard lock(keys.mutex);
  if (keys.known && keys.known->path == path && keys.known->salt == *salt && keys.known->material == key_material) {
    if (keys.known->raw.empty()) return std::nullopt;
    return keys.known->raw;
  }
  // A hand-over is used once, for the file it was made for, and never kept.
  std::string raw = offered_key_for(keys.offered, *salt).value_or("");
  cleanse(keys.offered);
  keys.offered.clear();
  auto drop_unless_it_opens = [&] {
    if (raw.empty() || raw_key_opens(path, raw)) return;
    cleanse(raw);
    raw.clear();
  };
  drop_unless_it_opens();
  if (raw.empty()) {
    std::string passphrase = sqlcipher_passphrase(key_material);
    raw = kept_page_key(path, passphrase, *salt).value_or("");
    drop_unless_it_opens();
    if (raw.empty()) {
      raw = sqlcipher_page_key(passphrase, *salt);
      drop_unless_it_opens();
      if (!raw.empty()) keep_page_key(path, passphrase, *salt, raw);
    }
    cleanse(passphrase);
  }
  if (keys.known) {
    cleanse(keys.known->material);
    cleanse(keys.known->raw);
  }
  keys.known = PageKey{path, key_material, *salt, raw};
  if (raw.empty()) return std::nullopt;
  return raw;
}

// Whether the file has a checked page key under `key_material` (deriving it
// when needed).
bool page_key_opens(const fs::path& path, const std::string& key_material) {
  auto raw = page_key_for(path, key_material);
  if (!raw) return false;
  cleanse(*raw);
  return true;
}

// Opens the file under the old key, re-keys it to the new one, and checks
// that it then opens under the new key.
void rekey_in_place(const fs::path& path, std::string_view old_key, std::string_view new_key) {
  {
    SqliteHandle db = open_sqlite(path.string(), false);
    exec_key_pragma(db.get(), "key", old_key);
    exec_sqlite(db.get(), "SELECT count(*) FROM sqlite_master");
    exec_key_pragma(db.get(), "rekey", new_key);
  }
  assert_encrypted_opens(path, new_key);
}

// Builds `target` afresh as a SQLCipher file under `key_material` holding
// the complete schema, rows, autoincrement counters and user version of the
// plaintext `source`.
void build_encrypted_copy(const fs::path& source, const fs::path& target, std::string_view key_material) {
  remove_quietly(target);
  SqliteHandle db = open_sqlite(target.string(), true);
  exec_key_pragma(db.get(), "key", key_material);
  exec_sqlite(db.get(),
              "PRAGMA cipher_page_size = 4096;"
              "PRAGMA kdf_iter = 256000;"
              "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;"
              "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;"
              "PRAGMA foreign_keys = OFF;");

  // The source is attached with an empty key, which SQLCipher reads as plaintext.
  sqlite3_stmt* attach = nullptr;
  check_sqlite(db.get(), sqlite3_prepare_v2(db.get(), "ATTACH DATABASE ? AS plaintext KEY ''", -1, &attach, nullptr));
  const std::string source_text = source.string();
  sqlite3_bind_text(attach, 1, source_text.c_str(), static_cast<int>(source_text.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(attach);
  sqlite3_finalize(attach);
  check_sqlite(db.get(), rc);

  try {
    exec_sqlite(db.get(), "BEGIN IMMEDIATE");
    exec_sqlite(db.get(), "SELECT sqlcipher_export('main', 'plaintext')");
    sqlite3_stmt* version = nullptr;
    check_sqlite(db.get(), sqlite3_prepare_v2(db.get(), "PRAGMA plaintext.user_version", -1, &version, nullptr));
    long long user_version = sqlite3_step(version) == SQLITE_ROW ? sqlite3_column_int64(version, 0) : 0;
    sqlite3_finalize(version);
    exec_sqlite(db.get(), ("PRAGMA main.user_version = " + std::to_string(user_version)).c_str());
    exec_sqlite(db.get(), "COMMIT");
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  exec_sqlite(db.get(), "DETACH DATABASE plaintext");
  exec_sqlite(db.get(), "PRAGMA foreign_keys = ON");
}

// The decrypted `.enc` copy in the temporary folder is plaintext business
// data: it never outlives the migration, whether it succeeds or fails.
struct TemporarySource {
  fs::path path;
  ~TemporarySource() {
    if (!path.empty()) {
      remove_quietly(path);
      remove_quietly(sibling(path, "-journal"));
    }
  }
};

// Decrypts `P.enc` into the temporary folder with the first key material
// that authenticates it; nothing when none does.
std::optional<fs::path> decrypt_enc_copy(const fs::path& enc, const std::vector<std::string>& key_materials) {
  auto read = core::read_file(enc);
  if (!read) throw DatabaseError(DatabaseErrorKind::kOther, "cannot read " + enc.string());
  std::string token = std::move(*read);
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();

  const fs::path folder = migration_temp_folder();
  fs::create_directories(folder);
  // Decrypted data goes only into folders of this user that no one else can
  // enter; a folder planted by someone else (or a link) is refused.
  for (const fs::path& dir : {folder.parent_path(), folder}) {
    std::error_code ec;
    if (fs::is_symlink(dir)) throw DatabaseError(DatabaseErrorKind::kOther, "migration folder is a link: " + dir.string());
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) throw DatabaseError(DatabaseErrorKind::kOther, "migration folder is not ours: " + dir.string());
  }

  for (const auto& key : key_materials) {
    auto plaintext = core::fernet_decrypt(core::fernet_key_for_material(key), token);
    if (!plaintext) continue;
    const fs::path source = folder / "tikro_sqlcipher_source.db";
    core::write_file_atomically(source, *plaintext);
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    return source;
  }
  return std::nullopt;
}

}  // namespace

bool sqlite_encryption_enabled() {
  const char* raw = std::getenv("TIKRO_SQLITE_ENCRYPTION");
  if (raw == nullptr) return true;
  std::string value(raw);
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), blank));
  value.erase(std::find_if_not(value.rbegin(), value.rend(), blank).base(), value.end());
  value = core::ascii_lower(value);
  return !(value == "0" || value == "no" || value == "off" || value == "false");
}

std::string prepare_sqlite_database_url(const std::string& database_url, const std::string& key_material,
                                        const std::vector<std::string>& legacy_key_materials) {
  std::lock_guard lock(state_mutex());
  state() = State{};
  if (!sqlite_encryption_enabled() || !database_url.starts_with(kSqliteAddressPrefix)) return database_url;

  state().key_material = key_material;
  const fs::path path(database_url.substr(kSqliteAddressPrefix.size()));
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  state().sqlcipher = true;
  state().path = path;
  migrate_to_sqlcipher(path, key_material, legacy_key_materials);
  return std::string(kSqliteAddressPrefix) + path.generic_string();
}

void reset_encrypted_sqlite_state() {
  {
    std::lock_guard lock(state_mutex());
    OPENSSL_cleanse(state().key_material.data(), state().key_material.size());
    state() = State{};
  }
  forget_page_key();
}

bool sqlcipher_mode_enabled() {
  std::lock_guard lock(state_mutex());
  return state().sqlcipher;
}

std::function<void(sqlite3*)> sqlite_connect_hook() {
  std::lock_guard lock(state_mutex());
  if (!state().sqlcipher) return {};
  return [key = state().key_material, path = state().path](sqlite3* db) {
    if (auto raw = page_key_for(path, key)) {
      exec_raw_key_pragma(db, *raw);
      cleanse(*raw);
      apply_cipher_settings(db);
      return;
    }
    apply_sqlcipher_pragmas(db, key);
  };
}

std::optional<std::string> page_key_hand_over() {
  fs::path path;
  std::string material;
  {
    std::lock_guard lock(state_mutex());
    if (!state().sqlcipher) return std::nullopt;
    path = state().path;
    material = state().key_material;
  }
  auto raw = page_key_for(path, material);
  cleanse(material);
  if (!raw) return std::nullopt;
  auto& keys = page_keys();
  std::lock_guard lock(keys.mutex);
  if (!keys.known || keys.known->raw != *raw) return std::nullopt;
  std::string text = raw->substr(0, raw->size() - 1) + core::hex_encode(keys.known->salt) + "'";
  cleanse(*raw);
  return text;
}

void warm_page_key(const fs::path& path, const std::string& key_material) { page_key_opens(path, key_material); }

void offer_page_key(std::string text) {
  auto& keys = page_keys();
  std::lock_guard lock(keys.mutex);
  cleanse(keys.offered);
  keys.offered = std::move(text);
}

void apply_sqlcipher_pragmas(sqlite3* db, std::string_view key_material) {
  exec_key_pragma(db, "key", key_material);
  apply_cipher_settings(db);
}

void sync_encrypted_sqlite() {}

void finalize_encrypted_sqlite() {}

fs::path persistent_sqlite_path(const fs::path& path) { return path; }

bool encrypted_probe(const fs::path& path, std::string_view key_material) {
  try {
    assert_encrypted_opens(path, key_material);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void assert_encrypted_opens(const fs::path& path, std::string_view key_material) {
  if (!fs::exists(path)) throw DatabaseError(DatabaseErrorKind::kOther, "database file does not exist");
  SqliteHandle db = open_sqlite(path.string(), false);
  exec_key_pragma(db.get(), "key", key_material);
  exec_sqlite(db.get(), "SELECT count(*) FROM sqlite_master");
}

bool plaintext_probe_unreadable(const fs::path& path) {
  if (!fs::exists(path)) return false;
  try {
    SqliteHandle db = open_sqlite(path.string(), false);
    exec_sqlite(db.get(), "SELECT count(*) FROM sqlite_master");
    return false;
  } catch (const DatabaseError&) {
    return true;
  }
}

fs::path migration_temp_folder() { return fs::temp_directory_path() / "TIKRO Brio" / "migration"; }

void migrate_to_sqlcipher(const fs::path& path, const std::string& key_material,
                          const std::vector<std::string>& legacy_key_materials) {
  const fs::path tmp = sibling(path, ".sqlcipher.tmp");
  const fs::path enc = sibling(path, ".enc");

  // 1-2. A leftover copy goes; a file that already opens is ready. The page
  // key derived for the check is kept for the connections that follow.
  remove_quietly(tmp);
  if (page_key_opens(path, key_material) || encrypted_probe(path, key_material)) {
    remove_quietly(enc);
    return;
  }
  // Whatever follows replaces the file or its key.
  forget_page_key();

  // 3. A file keyed with an older key is re-keyed in place.
  for (const auto& legacy : deduplicated_key_materials(legacy_key_materials)) {
    if (legacy == key_material || !encrypted_probe(path, legacy)) continue;
    rekey_in_place(path, legacy, key_material);
    remove_quietly(enc);
    return;
  }

  // 4. Where the data comes from.
  TemporarySource decrypted;
  fs::path source;
  if (fs::exists(enc)) {
    std::vector<std::string> keys{key_material};
    keys.insert(keys.end(), legacy_key_materials.begin(), legacy_key_materials.end());
    auto copy = decrypt_enc_copy(enc, deduplicated_key_materials(keys));
    if (!copy) {
      set_unreadable_files_aside(path, kReasonFernetInvalidKey);
      return;
    }
    decrypted.path = *copy;
    source = *copy;
  } else if (fs::exists(path)) {
    if (plaintext_probe_unreadable(path)) {
      set_unreadable_files_aside(path, kReasonSqlcipherInvalidKey);
      return;
    }
    source = path;
  } else {
    return;
  }

  // 5-7. Build the encrypted copy beside the file, check it, and put it in
  // place in one step.
  try {
    build_encrypted_copy(source, tmp, key_material);
    assert_encrypted_opens(tmp, key_material);
  } catch (...) {
    remove_quietly(tmp);
    throw;
  }
  // Companions of the plaintext file would be read as part of the new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) remove_quietly(sibling(path, suffix));
  fs::rename(tmp, path);
  sync_folder(path.parent_path());

  // 8. What the data came from goes (the temporary source in its destructor).
  remove_quietly(enc);
}

}  // namespace tikro::db
