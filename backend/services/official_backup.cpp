/*
 * Builds and reads back encrypted backup packages of the store's SQLite database. create_package
 * copies the database inside the session's read transaction. It then streams a zip holding a
 * manifest, the database copy and a JSON of runtime secrets through a Fernet writer into a staged
 * file, hashing and counting the encrypted bytes as they pass, and renames that file into the
 * official backups folder. The Fernet key comes from package_key_material, so open_official_backup
 * needs the same material to decrypt; it then checks the manifest's format and reads the other two
 * entries. Strings that hold secrets are overwritten with OPENSSL_cleanse once they are used.
 */
#include "backend/services/official_backup.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "backend/core/atomic_file.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/fernet.hpp"
#include "backend/core/host_name.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/runtime_secrets.hpp"
#include "backend/core/version.hpp"
#include "backend/core/zip_stream.hpp"
#include "backend/database/encrypted_sqlite.hpp"

namespace tikro::services {
namespace {

namespace fs = std::filesystem;
using core::refuse;
using OrderedJson = nlohmann::ordered_json;

// The longest slug kept, in bytes; a longer slug is cut to this length and any trailing dash is
// then removed.
constexpr std::size_t kSlugLength = 80;
// The database copy is read in 1 MiB pieces, so memory stays bounded whatever the database's size.
constexpr std::size_t kChunk = 1 << 20;

// OPENSSL_cleanse overwrites the bytes in a way the compiler is not allowed to drop, and clear
// then empties the string; the capacity that remains has already been zeroed.
void wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Python-style JSON text: ASCII only with escapes, indented by 2 spaces.
std::string json_text(const OrderedJson& value) { return value.dump(2, ' ', /*ensure_ascii=*/true); }

// Seconds are floored, so the stamp has no fraction: 12:00:00.9 UTC is written as 12:00:00Z.
std::string utc_stamp(core::UtcTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A private folder "tikro-official-backup-XXXXXX" in the temporary folder,
// removed with all it holds when this ends.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tikro-official-backup-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer and creates the folder with owner-only access;
    // the changed buffer becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw fs::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  // Errors during removal are ignored so that the destructor never throws; a failed removal leaves
  // the folder behind.
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A new file written in parts and put in place in one step: a temporary
// name beside the target, flushed, renamed over it; removed on failure.
class StagedFile {
 public:
  // target_ is initialized before staged_ because of member order, which
  // temporary_sibling(target_) relies on.
  explicit StagedFile(fs::path target) : target_(std::move(target)), staged_(core::temporary_sibling(target_)) {
    // O_EXCL makes the open fail when the staged name already exists, and mode 0600 keeps the
    // staged file readable only by its owner.
    fd_ = ::open(staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw fs::filesystem_error("open", staged_, std::error_code(errno, std::generic_category()));
  }
  // Without place(), the staged file is closed and deleted, so an exception partway through
  // writing leaves nothing under the target name.
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) {
      std::error_code ignored;
      fs::remove(staged_, ignored);
    }
  }
  // A short write continues from where it stopped and EINTR is retried; any other error throws.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw fs::filesystem_error("write", staged_, std::error_code(errno, std::generic_category()));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // fsync runs before rename, so the content is on disk before the new name can appear. fd_
  // becomes -1 even when close fails, so the destructor does not close it a second time.
  void place() {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      throw fs::filesystem_error("fsync", staged_, std::error_code(errno, std::generic_category()));
    }
    fd_ = -1;
    fs::rename(staged_, target_);
    placed_ = true;
  }

 private:
  fs::path target_;
  fs::path staged_;
  int fd_ = -1;
  bool placed_ = false;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256");
  }
  void add(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256");
  }
  // Call this once, after every add; it finishes the digest context.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) throw std::runtime_error("SHA-256");
    return core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace

// Trims ASCII whitespace, lowercases ASCII, and keeps letters and digits; each run of other bytes
// becomes one dash between kept characters. For example, "  Tienda Ñandú #1 " becomes
// "tienda-and-1", because the non-ASCII bytes count as separators. Empty input gives "tikro".
std::string backup_slug(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string slug;
  bool dash = false;
  for (char raw : text) {
    const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !slug.empty()) slug += '-';
      dash = false;
      slug += c;
    } else {
      dash = true;
    }
  }
  if (slug.size() > kSlugLength) slug.resize(kSlugLength);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string("tikro") : slug;
}

// For example, name "Mi Tienda", code "T-01" and stamp S give "mi-tienda-t-01-S" followed by the
// backup extension.
std::string backup_file_name(std::string_view store_name, std::string_view store_code, std::string_view stamp) {
  return backup_slug(store_name) + "-" + backup_slug(store_code) + "-" + std::string(stamp) +
         std::string(kBackupExtension);
}

std::string package_key_material(std::string_view client_secret, std::string_view secret_encryption_key,
                                  std::string_view sqlite_encryption_key, std::string_view store_code) {
  // The installation's client secret is used; only when it is empty does the secret encryption key
  // take its place. The parts are joined with "|", as in "C|K|code", and opening a package needs
  // the same text.
  std::string material(client_secret.empty() ? secret_encryption_key : client_secret);
  material += '|';
  material += sqlite_encryption_key;
  material += '|';
  material += store_code;
  return material;
}

fs::path official_backup_folder() { return core::data_path({"local", "backups", "official"}); }

OfficialBackupService::OfficialBackupService(db::Session& session, const core::Settings& settings)
    : session_(session), settings_(settings) {}

OfficialBackupPackage OfficialBackupService::create_package(std::int64_t store_id) {
  // Only SQLite databases are packaged, and the refusal comes before any query.
  if (session_.dialect() != db::Dialect::kSqlite) refuse(kOfficialBackupRequiresSqlite);
  const auto store = session_.query_one("SELECT name, code FROM stores WHERE id = ?", {store_id});
  if (!store) refuse(kBackupStoreNotFound);
  const std::string store_name = store->get_text("name");
  const std::string store_code = store->get_text("code");
  db::sync_encrypted_sqlite();
  if (!fs::exists(db::persistent_sqlite_path(settings_.database_file()))) refuse(kSqliteDatabaseNotFound);

  const core::UtcTime now = core::utc_now();
  OfficialBackupPackage package;
  package.store_code = store_code;
  package.store_name = store_name;
  package.created_at = utc_stamp(now);
  package.file_name = backup_file_name(store_name, store_code, core::local_time_text(now, "%Y-%m-%d-%H-%M-%S"));
  const fs::path folder = official_backup_folder();
  fs::create_directories(folder);
  package.path = folder / package.file_name;

  // The database as of one moment: copied inside the session's read
  // transaction (the one that read the store), which then ends, before the
  // slow part (compressing, encrypting) begins: commits go on meanwhile.
  TemporaryFolder temporary;
  const fs::path copy = temporary.path() / "store.db";
  session_.copy_database_file(copy);
  session_.rollback();

  const OrderedJson manifest{
      {"format", kBackupFormat},
      {"format_version", kBackupFormatVersion},
      {"app", settings_.app_name},
      {"tikro_version", core::kProgramVersion},
      {"created_at", package.created_at},
      {"store_code", store_code},
      {"store_name", store_name},
      {"device_name", core::host_name()},
      {"contains", {"encrypted_sqlite_database", "runtime_secret_payload"}},
  };
  // The runtime entry holds both keys and, when the runtime secret file can be read, its full
  // text; the file's copy is wiped once it has been placed in the JSON.
  OrderedJson runtime{{"secret_encryption_key", settings_.secret_encryption_key},
                      {"sqlite_encryption_key", settings_.sqlite_encryption_key}};
  if (auto snapshot = core::read_file(core::runtime_secret_file())) {
    runtime["runtime_file_snapshot"] = *snapshot;
    wipe(*snapshot);
  }
  // From here on only runtime_text holds these secrets as text, and it is wiped on both the normal
  // and the exception path.
  std::string runtime_text = json_text(runtime);
  runtime.clear();
  std::string material = package_key_material(settings_.nimbra_tikro_client_secret, settings_.secret_encryption_key,
                                              settings_.sqlite_encryption_key, store_code);
  std::string key = core::fernet_key_for_material(material);
  // The material is wiped as soon as the key is derived; the key itself is wiped at the end or on
  // any exception.
  wipe(material);

  try {
    StagedFile out(package.path);
    Sha256 digest;
    // Each encrypted piece goes to the file, the digest and the size counter in the same step, so
    // package.sha256 and package.size describe exactly the bytes of the placed file.
    core::FernetWriter token(key, [&](std::string_view text) {
      out.write(text);
      digest.add(text);
      package.size += static_cast<std::int64_t>(text.size());
    });
    // The chain runs zip, then Fernet, then the file: archive bytes are encrypted as they are
    // produced, so the archive never reaches the disk in plain form.
    core::ZipStreamWriter zip([&](std::string_view bytes) { token.write(bytes); });
    // The entries go in the order manifest, database, runtime secrets.
    zip.begin_entry("manifest.json");
    zip.write(json_text(manifest));
    zip.end_entry();
    zip.begin_entry(kBackupDatabaseEntry);
    {
      std::ifstream database(copy, std::ios::binary);
      std::vector<char> buffer(kChunk);
      // gcount covers the short last read, and the loop ends once a read fails at the end of the
      // file.
      while (database) {
        database.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (database.gcount() > 0) zip.write(std::string_view(buffer.data(), static_cast<std::size_t>(database.gcount())));
      }
      // A stop other than end of file, such as a read error, aborts the package; the staged file's
      // destructor then removes it.
      if (!database.eof()) throw fs::filesystem_error("read", copy, std::make_error_code(std::errc::io_error));
    }
    zip.end_entry();
    zip.begin_entry(kBackupRuntimeEntry);
    zip.write(runtime_text);
    zip.end_entry();
    // The zip is finished first so that its closing records are encrypted before the token is
    // closed; only then is the file synced and renamed.
    zip.finish();
    token.finish();
    out.place();
    package.sha256 = digest.hex();
  } catch (...) {
    // The secrets are wiped and the exception rethrown; the staged file and the temporary folder
    // are removed by their destructors as the stack unwinds.
    wipe(runtime_text);
    wipe(key);
    throw;
  }
  wipe(runtime_text);
  wipe(key);
  return package;
}

// Removes every other regular file with the backup extension in the kept package's folder,
// matching the kept file by name only. A listing error ends the loop, and a failed removal is
// skipped without a report.
void OfficialBackupService::prune_local_official_backups(const OfficialBackupPackage& keep) {
  std::error_code ec;
  const fs::path folder = keep.path.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != kBackupExtension || path.filename() == keep.path.filename()) continue;
    std::error_code ignored;
    // Entries that are not regular files, or whose type cannot be read, are left alone.
    if (it->is_regular_file(ignored)) fs::remove(path, ignored);
  }
}

// ---- Reading a package back ------------------------------------------------

OpenedBackup::~OpenedBackup() {
  // Wipes the database bytes and each string member of the runtime object; members of other types
  // are left as they are.
  OPENSSL_cleanse(database.data(), database.size());
  if (runtime.is_object()) {
    for (auto& [name, value] : runtime.items()) {
      if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        OPENSSL_cleanse(text.data(), text.size());
      }
    }
  }
}

namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

std::optional<std::string> read_entry(zip_t* archive, std::string_view name) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // ZIP_FL_ENC_RAW looks up the name as raw bytes; an entry whose size is not known counts as
  // missing.
  if (zip_stat(archive, std::string(name).c_str(), ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, stat.index, 0), &zip_fclose);
  if (!file) return std::nullopt;
  // The buffer is sized from the size the archive declares. A short or failed read wipes it and
  // gives nullopt, so a truncated entry counts as missing.
  std::string data(static_cast<std::size_t>(stat.size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const zip_int64_t read = zip_fread(file.get(), data.data() + done, data.size() - done);
    if (read <= 0) {
      OPENSSL_cleanse(data.data(), data.size());
      return std::nullopt;
    }
    done += static_cast<std::size_t>(read);
  }
  return data;
}

}  // namespace

OpenedBackup open_official_backup(const fs::path& path, std::string_view key_material) {
  auto token = core::read_file(path);
  if (!token) refuse(kBackupUnreadable);
  std::string key = core::fernet_key_for_material(key_material);
  // A failed decryption, for example from different key material, is refused as unreadable, just
  // like a file that cannot be read.
  auto plain = core::fernet_decrypt(key, *token);
  wipe(key);
  // The encrypted text is dropped as soon as it has been decrypted.
  token->clear();
  token->shrink_to_fit();
  if (!plain) refuse(kBackupUnreadable);
  // Wipes the plain archive on every exit from here, refusals included.
  struct Wiped {
    std::string& text;
    ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
  } wiped{*plain};

  zip_error_t error;
  zip_error_init(&error);
  // The source borrows plain's bytes without taking ownership (freep 0), so plain must outlive the
  // archive; archive is declared after wiped and is therefore destroyed before the wipe.
  zip_source_t* source = zip_source_buffer_create(plain->data(), plain->size(), 0, &error);
  if (source == nullptr) refuse(kBackupUnreadable);
  // ZIP_CHECKCONS asks libzip to check the archive's consistency on open. When the open fails, the
  // source still belongs to this code and is freed by hand; when it succeeds, the archive owns it.
  Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
  if (!archive) {
    zip_source_free(source);
    refuse(kBackupUnreadable);
  }
  OpenedBackup opened;
  auto manifest_text = read_entry(archive.get(), "manifest.json");
  if (!manifest_text) refuse(kBackupIncomplete);
  opened.manifest = nlohmann::json::parse(*manifest_text, nullptr, false);
  // The manifest must be an object whose format equals kBackupFormat and whose format_version
  // equals kBackupFormatVersion; the contains check comes before operator[], so no null member is
  // inserted.
  if (!opened.manifest.is_object() || opened.manifest.value("format", "") != kBackupFormat ||
      !opened.manifest.contains("format_version") || opened.manifest["format_version"] != kBackupFormatVersion) {
    refuse(kBackupNotOfficial);
  }
  auto database = read_entry(archive.get(), kBackupDatabaseEntry);
  auto runtime_text = read_entry(archive.get(), kBackupRuntimeEntry);
  // A missing entry counts as incomplete rather than not official, because the manifest has
  // already passed.
  if (!database || !runtime_text) refuse(kBackupIncomplete);
  opened.database = std::move(*database);
  opened.runtime = nlohmann::json::parse(*runtime_text, nullptr, false);
  // The runtime text is wiped once parsed; its values now live only in opened.runtime, which the
  // destructor wipes.
  OPENSSL_cleanse(runtime_text->data(), runtime_text->size());
  // Only sqlite_encryption_key must be a string; the other runtime members are taken as they are.
  if (!opened.runtime.is_object() || !opened.runtime.value("sqlite_encryption_key", nlohmann::json()).is_string()) {
    refuse(kBackupIncomplete);
  }
  return opened;
}

}  // namespace tikro::services
