// The official backup: its file name, its encrypted archive, the upload and
// pruning over HTTP, a copy taken while sales are written, and bringing the
// store back from it into another data root.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/api/routes/system.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/fernet.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/runtime_secrets.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/zip_stream.hpp"
#include "backend/services/last_backup.hpp"
#include "backend/services/official_backup.hpp"
#include "backend/services/official_restore.hpp"
#include "backend/services/system_settings_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/sale_rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- Pieces -------------------------------------------------------------------

TEST(OfficialBackupName, SlugsFollowTheirRule) {
  // ASCII letters and digits are lowercased and kept, and every run of anything else becomes one
  // dash. Dashes are trimmed at both ends, and an empty result becomes "tikro". For example,
  // "Tienda Él #1" loses the non-ASCII "É" and gives "tienda-l-1".
  struct Case {
    const char* text;
    const char* slug;
  };
  const Case cases[] = {
      {"Tienda Él #1", "tienda-l-1"},
      {"900.123", "900-123"},
      {"  --Billar  Los Amigos--  ", "billar-los-amigos"},
      {"#@!¿¡", "tikro"},
      {"", "tikro"},
      {"ABC123", "abc123"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_slug(c.text), c.slug) << c.text;
  // The first 80 characters, and no dash left at the cut.
  const std::string long_name = std::string(79, 'a') + " b" + std::string(20, 'c');
  // The 80th character is the dash made from the space after 79 'a'. The cut at 80 would leave
  // that dash at the end, so it is dropped and 79 'a' remain.
  EXPECT_EQ(backup_slug(long_name), std::string(79, 'a'));
  // The file name is the name slug, the code slug and the timestamp joined by dashes, with the
  // .tikrobackup extension.
  EXPECT_EQ(backup_file_name("Tienda Él #1", "900.123", "2026-12-17-09-05-03"),
            "tienda-l-1-900-123-2026-12-17-09-05-03.tikrobackup");
}

TEST(FernetWriter, PartsGiveTheSameTokenAsTheWholePlaintext) {
  const std::string key = core::fernet_key_for_material("una clave de prueba");
  // A fixed IV and timestamp make the token deterministic, so streamed and one-shot encryption can
  // be compared byte for byte.
  const std::string iv(16, '\x07');
  std::string plaintext;
  // 3 MiB + 5 bytes is not a multiple of the 16-byte block: 3145733 mod 16 = 5. This leaves a
  // partial last block for the writer to pad at finish.
  for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) plaintext += static_cast<char>((i * 131) % 251);
  const std::string whole = core::fernet_encrypt_at(key, plaintext, 1700000000, iv);
  for (std::size_t step : {std::size_t{1}, std::size_t{17}, std::size_t{65536}, std::size_t{1} << 21}) {
    std::string joined;
    std::size_t pieces = 0;
    {
      core::FernetWriter writer(key, [&](std::string_view text) { joined += text; ++pieces; }, 1700000000, iv);
      const std::size_t stop = step == 1 ? 1000 : plaintext.size();  // one byte at a time: a short stretch
      std::string_view rest(plaintext.data(), stop);
      while (!rest.empty()) {
        const std::size_t n = std::min(step, rest.size());
        writer.write(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      // After the one-byte stretch, the rest goes in a single large write, so tiny and huge writes
      // are mixed in one stream.
      if (stop != plaintext.size()) writer.write(std::string_view(plaintext).substr(stop));
      writer.finish();
    }
    EXPECT_EQ(joined, whole) << "step " << step;
    // More than one callback shows the writer emits ciphertext as it goes, not only at finish.
    EXPECT_GT(pieces, 1u);
  }
  // Decrypting the one-shot token gives the plaintext back, so both paths produce a token that
  // decrypts.
  EXPECT_EQ(core::fernet_decrypt(key, whole), plaintext);
}

// The entries of a ZIP archive in memory, in their order, read by libzip.
std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  // A zero freep means the source does not take ownership of the string's buffer. ZIP_CHECKCONS
  // refuses archives whose central directory and local headers disagree.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    // On a failed open the source still belongs to the caller and is freed here. After a
    // successful open, zip_discard releases it.
    zip_source_free(source);
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&error);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, i, 0, &stat);
    // Every entry must be deflated, not stored.
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
    zip_fclose(file);
    out.emplace_back(stat.name, content);
  }
  zip_discard(zip);
  return out;
}

TEST(ZipStreamWriter, ArchivesReadBackWithTheirEntriesInOrder) {
  std::string big;
  // Mostly 'x' with a scrambled byte at every seventh position. It compresses well enough for the
  // size check at the end without being one repeated byte.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) big += static_cast<char>(i % 7 == 0 ? (i * 2654435761u) >> 24 : 'x');
  std::string archive;
  core::ZipStreamWriter zip([&](std::string_view bytes) { archive += bytes; });
  zip.begin_entry("manifest.json");
  zip.write("{\n  \"a\": 1\n}");
  zip.end_entry();
  zip.begin_entry("local/sqlite/tikro_kora_pos.db");
  // The entry is written in 100000-byte pieces, so one entry spans many calls and is far larger
  // than any single write.
  for (std::size_t at = 0; at < big.size(); at += 100000) zip.write(std::string_view(big).substr(at, 100000));
  zip.end_entry();
  // An entry with no writes must still read back as an empty file.
  zip.begin_entry("empty");
  zip.end_entry();
  zip.finish();
  const auto entries = zip_entries(archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"manifest.json", "{\n  \"a\": 1\n}"}));
  EXPECT_EQ(entries[1].first, "local/sqlite/tikro_kora_pos.db");
  EXPECT_TRUE(entries[1].second == big);
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"empty", ""}));
  EXPECT_LT(archive.size(), big.size());  // deflated
}

// ---- A store's package --------------------------------------------------------

constexpr const char* kDatabaseKey = "database-key-material-of-the-tests-0123";
// The database key and installation secret are put in the environment. Together with the store
// code they make the material the package key is derived from.
constexpr const char* kClientSecret = "client-secret-of-this-installation-0123";

// A store on disk whose file is the settings' database file.
class BackupStore {
 public:
  // SQLITE_PATH and the keys are set before reset_settings_for_tests, so the next settings read
  // sees them. The first store then gets a name with a non-ASCII letter and a code with a dot,
  // which exercises slugging and manifest escaping. A signed administrator of that store is added.
  BackupStore() {
    auto& env = db_.secrets().isolated().env();
    env.set("SQLITE_PATH", (db_.secrets().isolated().data_dir() / "users.db").string());
    env.set("SQLITE_ENCRYPTION_KEY", kDatabaseKey);
    env.set("NIMBRA_TIKRO_CLIENT_SECRET", kClientSecret);
    core::reset_settings_for_tests();
    auto s = db_.session();
    store_id_ = *s->scalar_int("SELECT min(id) FROM stores");
    s->execute("UPDATE stores SET name = ?, code = ? WHERE id = ?", {"Tienda Él #1", "900.123", store_id_});
    s->commit();
    auto admin = security::testing::sample_user("administradora", {"store_admin"});
    admin.store_id = store_id_;
    admin_id_ = db_.insert_signed(admin);
  }

  security::testing::UserDb& db() { return db_; }
  std::int64_t store_id() const { return store_id_; }
  std::int64_t admin_id() const { return admin_id_; }
  fs::path database() { return db_.secrets().isolated().data_dir() / "users.db"; }
  // The material joins the client secret, an empty second value, the database key and the store
  // code. A restore must rebuild exactly this from the typed values to open the package.
  std::string key_material() const {
    return package_key_material(kClientSecret, "", kDatabaseKey, "900.123");
  }

  std::int64_t sale(const std::string& total) {
    auto s = db_.session();
    const std::int64_t id = testing::insert_sale(*s, {.store_id = store_id_, .user_id = admin_id_, .total = total}).id;
    s->commit();
    return id;
  }

  OfficialBackupPackage backup() {
    db::Session reader(db_.engine(), db::Intent::kRead);
    return OfficialBackupService(reader).create_package(store_id_);
  }

 private:
  security::testing::UserDb db_;
  std::int64_t store_id_ = 0;
  std::int64_t admin_id_ = 0;
};

// The archive inside a package file.
std::string archive_of(const fs::path& package, const std::string& material) {
  // A package that will not read or decrypt records a failure and yields an empty string.
  // zip_entries then reports that it is not a ZIP archive.
  auto token = core::read_file(package);
  EXPECT_TRUE(token.has_value());
  auto plain = core::fernet_decrypt(core::fernet_key_for_material(material), token.value_or(""));
  EXPECT_TRUE(plain.has_value()) << "the package does not open under the key made again";
  return plain.value_or("");
}

TEST(OfficialBackup, APackageHoldsTheManifestTheDatabaseAndTheKeysInOrder) {
  TIKRO_SQLITE_ONLY("the official backup packs the SQLite file");
  BackupStore store;
  store.sale("1500");
  const OfficialBackupPackage package = store.backup();

  EXPECT_EQ(package.path.parent_path(), official_backup_folder());
  EXPECT_TRUE(package.file_name.starts_with("tienda-l-1-900-123-")) << package.file_name;
  EXPECT_EQ(package.store_code, "900.123");
  EXPECT_EQ(package.size, static_cast<std::int64_t>(fs::file_size(package.path)));
  // Size and SHA-256, hex encoded, describe the encrypted file on disk, not the archive inside it.
  EXPECT_EQ(package.sha256, core::hex_encode(core::sha256(*core::read_file(package.path))));

  const auto entries = zip_entries(archive_of(package.path, store.key_material()));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "manifest.json");
  EXPECT_EQ(entries[1].first, "local/sqlite/tikro_kora_pos.db");
  // The manifest comes first, then the database file, then the runtime keys.
  EXPECT_EQ(entries[2].first, "local/sc/runtime.dat");
  // ASCII with escapes, two spaces, members in their order.
  const std::string& manifest = entries[0].second;
  EXPECT_NE(manifest.find("\"store_name\": \"Tienda \\u00c9l #1\""), std::string::npos) << manifest;
  std::size_t last = 0;
  for (const char* member : {"\"format\"", "\"format_version\"", "\"app\"", "\"tikro_version\"", "\"created_at\"",
                             "\"store_code\"", "\"store_name\"", "\"device_name\"", "\"contains\""}) {
    // Each member is searched for at the start of a line indented by two spaces, so only top-level
    // members match. Strictly rising positions prove their order.
    const std::size_t at = manifest.find(std::string("\n  ") + member);
    ASSERT_NE(at, std::string::npos) << member;
    EXPECT_GT(at, last) << member << " out of order";
    last = at;
  }
  const json fields = json::parse(manifest);
  EXPECT_EQ(fields["format"], "tikro-brio-official-backup");
  EXPECT_EQ(fields["format_version"], 1);
  EXPECT_EQ(fields["created_at"], package.created_at);
  EXPECT_EQ(fields["contains"], json({"encrypted_sqlite_database", "runtime_secret_payload"}));
  // The database as on disk (nothing was written meanwhile).
  EXPECT_TRUE(entries[1].second == *core::read_file(store.database()));
  // The keys; this installation keeps no runtime file, so no snapshot.
  const json runtime = json::parse(entries[2].second);
  EXPECT_EQ(runtime["sqlite_encryption_key"], kDatabaseKey);
  EXPECT_EQ(runtime["secret_encryption_key"], security::testing::kFieldKey);
  EXPECT_FALSE(runtime.contains("runtime_file_snapshot"));
  // No temporary folder is left behind.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    // The backup stages its work under a temporary folder with this prefix. A leftover one still
    // holding store.db counts as a failure.
    EXPECT_FALSE(entry.path().filename().string().starts_with("tikro-official-backup-") &&
                 fs::exists(entry.path() / "store.db"))
        << entry.path();
  }
}

TEST(OfficialBackup, TheRuntimeFileTravelsWhenThereIsOne) {
  TIKRO_SQLITE_ONLY("the official backup packs the SQLite file");
  BackupStore store;
  // Keeping a runtime secret writes the runtime secret file. The package must then carry that file
  // verbatim under runtime_file_snapshot.
  core::keep_runtime_secret("jwt_secret", "un-secreto-de-sesiones-guardado-aqui-0123456789");
  const auto entries = zip_entries(archive_of(store.backup().path, store.key_material()));
  ASSERT_EQ(entries.size(), 3u);
  const json runtime = json::parse(entries[2].second);
  ASSERT_TRUE(runtime.contains("runtime_file_snapshot"));
  EXPECT_EQ(runtime["runtime_file_snapshot"], *core::read_file(core::runtime_secret_file()));
}

TEST(OfficialBackup, ACentralStoreIsRefusedAndNothingIsWritten) {
  // This runs only when the tests use a central database, where create_package must throw
  // kOfficialBackupRequiresSqlite.
  if (!testing::central_database()) GTEST_SKIP() << "central runs only";
  BackupStore store;
  try {
    store.backup();
    ADD_FAILURE() << "a central store was packed";
  } catch (const core::ServiceError& error) {
    EXPECT_EQ(error.code(), kOfficialBackupRequiresSqlite);
  }
  // The check passes if the backup folder is missing or empty.
  EXPECT_FALSE(fs::exists(official_backup_folder()) && !fs::is_empty(official_backup_folder()));
}

// ---- Over HTTP ------------------------------------------------------------------

json backup_answer(testing::ApiStore& api) {
  // The route answers 200 even when the backup fails; the failure shows as "ok": false in the
  // body.
  auto answer = api.post("/api/system/backup-database", testing::ApiStore::bearer(api.admin_id()));
  EXPECT_TRUE(answer);
  if (!answer) return json();
  EXPECT_EQ(answer->status, 200) << answer->body;
  return json::parse(answer->body);
}

std::vector<fs::path> packages_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code overloads make a missing folder give an empty list instead of throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".tikrobackup") found.push_back(it->path());
  }
  return found;
}

// The store's database as a file the backup can pack, and `cloud` as its cloud.
void pack_the_file_and_upload_to(testing::ApiStore& api, const testing::FakeCloud& cloud) {
  // The route packs the file named by SQLITE_PATH, so it is pointed at the test store's database
  // file. The cloud address setting is then set to the fake cloud.
  api.db().secrets().isolated().env().set("SQLITE_PATH",
                                          (api.db().secrets().isolated().data_dir() / "users.db").string());
  core::reset_settings_for_tests();
  {
    auto s = api.db().session();
    SystemSettingsService(*s).set_nimbra_api_url(cloud.cloud_url());
  }
}

TEST(OfficialBackupRoute, OnlyAnUploadedBackupPrunesTheOlderOnes) {
  testing::FakeCloud cloud;
  testing::ApiStore api([](api::Router& router) { api::register_system_backup_routes(router); });
  // On a central database the route answers with ok false, the refusal code as message and a null
  // path. No package appears.
  if (testing::central_database()) {
    const json answer = backup_answer(api);
    EXPECT_EQ(answer, json({{"ok", false}, {"message", "official_backup_requires_sqlite"}, {"path", nullptr}}));
    EXPECT_TRUE(packages_in(official_backup_folder()).empty());
    return;
  }
  pack_the_file_and_upload_to(api, cloud);
  // An operator may not; an administrator may.
  EXPECT_EQ(api.post("/api/system/backup-database", testing::ApiStore::bearer(api.operator_id()))->status, 403);
  const json first = backup_answer(api);
  EXPECT_EQ(first["ok"], true) << first;
  // The file name in the message comes from the cloud's answer, not from the local package name.
  EXPECT_EQ(first["message"], "Respaldo oficial cifrado actualizado en Nimbral: remote.tikrobackup");
  ASSERT_TRUE(first["path"].is_string());
  EXPECT_TRUE(fs::exists(first["path"].get<std::string>()));
  ASSERT_EQ(cloud.requests().size(), 1u);

  // The cloud refuses the next one: it stays beside the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another second, another name
  cloud.answer(testing::FakeCloud::kUploadPath, {503, R"({"detail": "almacenamiento_lleno"})"});
  const json refused = backup_answer(api);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["message"], "almacenamiento_lleno");
  // A refused upload keeps its package and prunes nothing, so both files remain.
  EXPECT_EQ(packages_in(official_backup_folder()).size(), 2u);

  // The next success leaves only itself, named by the cloud's answer or its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  cloud.answer(testing::FakeCloud::kUploadPath, {200, R"({"ok": true})"});
  const json last = backup_answer(api);
  ASSERT_EQ(last["ok"], true) << last;
  const auto left = packages_in(official_backup_folder());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].string(), last["path"].get<std::string>());
  // When the cloud's answer has no file_name, the message uses the local file's name. After this
  // success every older package has been deleted.
  EXPECT_EQ(last["message"], "Respaldo oficial cifrado actualizado en Nimbral: " + left[0].filename().string());
}

json last_backup(testing::ApiStore& api) {
  auto answer = api.get("/api/system/last-backup", testing::ApiStore::bearer(api.admin_id()));
  EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
  // Any failure gives null JSON, so the comparison that follows fails visibly.
  return answer && answer->status == 200 ? json::parse(answer->body) : json();
}

// What the route shows when nothing readable is recorded: all six fields present and all null.
const json kNothingRecorded{{"at", nullptr},        {"ok", nullptr},         {"message", nullptr},
                            {"file_name", nullptr}, {"size_bytes", nullptr}, {"last_ok_at", nullptr}};

TEST(OfficialBackupRoute, TheLastAttemptIsReadBackWithItsResultSizeAndTheLastSuccess) {
  testing::FakeCloud cloud;
  testing::ApiStore api([](api::Router& router) { api::register_system_backup_routes(router); });
  struct ClockGuard {
    // The guard restores the real clock even when an ASSERT returns early.
    ~ClockGuard() { core::set_clock_for_tests(std::nullopt); }
  } clock_guard;
  // Flooring to whole seconds makes format_iso of the fixed clock match the recorded text exactly.
  const core::UtcTime start = std::chrono::floor<std::chrono::seconds>(core::utc_now());
  core::set_clock_for_tests(start);

  // Nothing yet, or a value that does not read, shows nothing; an operator may not look.
  EXPECT_EQ(last_backup(api), kNothingRecorded);
  // The record is a per-store setting. Text that is not JSON reads as nothing recorded, not as an
  // error.
  api.db().set_setting(services::last_backup_key(api.store_id()), "{no es json");
  EXPECT_EQ(last_backup(api), kNothingRecorded);
  EXPECT_EQ(api.get("/api/system/last-backup", testing::ApiStore::bearer(api.operator_id()))->status, 403);

  if (testing::central_database()) {
    EXPECT_EQ(backup_answer(api)["ok"], false);
    // A failed attempt on a central database is recorded with its time and message, but with no
    // file, size or last success.
    EXPECT_EQ(last_backup(api), json({{"at", core::format_iso(start)}, {"ok", false},
                                      {"message", "official_backup_requires_sqlite"}, {"file_name", nullptr},
                                      {"size_bytes", nullptr}, {"last_ok_at", nullptr}}));
    return;
  }
  pack_the_file_and_upload_to(api, cloud);
  const json made = backup_answer(api);
  ASSERT_EQ(made["ok"], true) << made;
  const fs::path first = made["path"].get<std::string>();
  EXPECT_EQ(last_backup(api),
            json({{"at", core::format_iso(start)}, {"ok", true}, {"message", made["message"]},
                  {"file_name", first.filename().string()}, {"size_bytes", fs::file_size(first)},
                  {"last_ok_at", core::format_iso(start)}}));

  // A refused upload is the last attempt, with the package it left; the last
  // success stays the first one.
  core::advance_clock_for_tests(std::chrono::minutes(1));
  cloud.answer(testing::FakeCloud::kUploadPath, {503, R"({"detail": "almacenamiento_lleno"})"});
  const json refused = backup_answer(api);
  ASSERT_EQ(refused["ok"], false);
  std::optional<fs::path> second;
  for (const auto& path : packages_in(official_backup_folder())) {
    // The second package is the one path that differs from the first.
    if (path != first) second = path;
  }
  ASSERT_TRUE(second);
  EXPECT_EQ(last_backup(api),
            json({{"at", core::format_iso(start + std::chrono::minutes(1))}, {"ok", false},
                  {"message", "almacenamiento_lleno"}, {"file_name", second->filename().string()},
                  {"size_bytes", fs::file_size(*second)}, {"last_ok_at", core::format_iso(start)}}));
}

// ---- Bringing a store back ------------------------------------------------------

// Runs the restore in a fresh data root, reading the key's values from `lines`.
RestoreOutcome restore_into(testing::EnvGuard& env, const fs::path& root, const fs::path& package,
                            const std::string& lines, bool force = false) {
  // Each run points the data root and database path at the new root and unsets the three key
  // variables. The restore can then get its keys only from `lines`, read in order: client secret,
  // database key, store code.
  env.set("TIKRO_DATA_DIR", root.string());
  env.set("SQLITE_PATH", (root / "local" / "sqlite" / "tikro_kora_pos.db").string());
  env.unset("SQLITE_ENCRYPTION_KEY");
  env.unset("NIMBRA_TIKRO_CLIENT_SECRET");
  env.unset("SECRET_ENCRYPTION_KEY");
  core::reset_settings_for_tests();
  std::istringstream input(lines);
  return restore_official_backup({package, force}, input);
}

// Returns the ServiceError code, or "(accepted)" so that an accepted call shows up in the failure
// message.
std::string refusal_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const core::ServiceError& error) {
    return error.code();
  }
  return "(accepted)";
}

TEST(OfficialRestore, AStoreComesBackWholeAndABadPackageWritesNothing) {
  TIKRO_SQLITE_ONLY("the official backup packs the SQLite file");
  BackupStore store;
  std::set<std::int64_t> sales;
  for (const char* total : {"1000", "2500.50", "300"}) sales.insert(store.sale(total));
  const fs::path package = store.backup().path;
  testing::TempDir elsewhere;
  const fs::path kept = elsewhere / "kept.tikrobackup";
  fs::copy_file(package, kept);
  const std::string original = *core::read_file(store.database());
  auto& env = store.db().secrets().isolated().env();
  const fs::path root = elsewhere / "root";
  const fs::path restored = root / "local" / "sqlite" / "tikro_kora_pos.db";
  const std::string right_key = std::string(kClientSecret) + "\n" + kDatabaseKey + "\n900.123\n";

  // A wrong store code, a missing value, a flipped byte: refused, nothing written.
  EXPECT_EQ(refusal_of([&] {
              // A different store code changes the derived key. Decryption then fails and reports
              // the backup as unreadable, not as a key error.
              restore_into(env, root, kept, std::string(kClientSecret) + "\n" + kDatabaseKey + "\n900.124\n");
            }),
            kBackupUnreadable);
  // The input ends after the client secret, so the database key is reported missing.
  EXPECT_EQ(refusal_of([&] { restore_into(env, root, kept, std::string(kClientSecret) + "\n"); }), kRestoreKeyMissing);
  std::string damaged = *core::read_file(kept);
  // Swapping between 'A' and 'B' keeps the byte inside the token's base64url alphabet. The token
  // still parses but its authentication fails.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  std::ofstream(elsewhere / "damaged.tikrobackup", std::ios::binary) << damaged;
  EXPECT_EQ(refusal_of([&] { restore_into(env, root, elsewhere / "damaged.tikrobackup", right_key); }),
            kBackupUnreadable);
  // None of the three refusals created the database or the secrets folder.
  EXPECT_FALSE(fs::exists(restored));
  EXPECT_FALSE(fs::exists(root / "local" / "sc"));

  // The right key: the same bytes, the keys kept for this user, the counts shown.
  const RestoreOutcome outcome = restore_into(env, root, kept, right_key);
  EXPECT_EQ(outcome.store_code, "900.123");
  EXPECT_EQ(outcome.store_name, "Tienda Él #1");
  EXPECT_EQ(outcome.sales, 3);
  EXPECT_EQ(outcome.users, 1);
  EXPECT_TRUE(*core::read_file(restored) == original);
  // The restored database can be read and written only by its owner.
  EXPECT_EQ(fs::status(restored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A start in this data root now finds the restored keys as its runtime secrets.
  core::reset_settings_for_tests();
  EXPECT_EQ(core::settings().sqlite_encryption_key, kDatabaseKey);
  EXPECT_EQ(core::settings().secret_encryption_key, security::testing::kFieldKey);

  // Once a store is there, only --force restores again, setting it aside.
  EXPECT_EQ(refusal_of([&] { restore_into(env, root, kept, right_key); }), kRestoreStoreExists);
  const RestoreOutcome again = restore_into(env, root, kept, right_key, /*force=*/true);
  EXPECT_FALSE(again.set_aside_note.empty());
  EXPECT_TRUE(fs::exists(again.set_aside_note));
  EXPECT_TRUE(*core::read_file(restored) == original);
}

TEST(OfficialRestore, ABackupTakenWhileSalesAreWrittenHoldsEverySaleKeptBeforeIt) {
  TIKRO_SQLITE_ONLY("the official backup packs the SQLite file");
  BackupStore store;
  std::set<std::int64_t> initial;
  for (int i = 0; i < 20; ++i) initial.insert(store.sale("100"));
  std::mutex mutex;
  std::vector<std::int64_t> kept;  // ids whose commit returned
  std::atomic<bool> stop{false};
  // The writer commits sales until told to stop. Each id is recorded only after sale() returns,
  // that is, after its commit.
  std::thread writer([&] {
    while (!stop) {
      const std::int64_t id = store.sale("250");
      std::lock_guard lock(mutex);
      kept.push_back(id);
    }
  });
  // Watch the temporary folder: no file there may ever hold a key.
  std::atomic<bool> watching{true};
  std::atomic<int> looks{0};
  std::vector<std::string> exposed;
  // The watcher rescans the temporary folder while the backup runs. It reads every file under a
  // backup staging folder and collects any that hold either key in plain text.
  std::thread watcher([&] {
    while (watching) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end;
           it.increment(ec)) {
        if (it->path().string().find("tikro-official-backup-") == std::string::npos) continue;
        if (!it->is_regular_file(ec)) continue;
        const std::string text = core::read_file(it->path()).value_or("");
        if (text.find(kDatabaseKey) != std::string::npos || text.find(security::testing::kFieldKey) != std::string::npos) {
          exposed.push_back(it->path().string());
        }
      }
      ++looks;
    }
  });
  // The pause lets the writer commit some sales. `before` then holds ids known to be committed
  // before the backup began.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::int64_t> before;
  {
    std::lock_guard lock(mutex);
    before = kept;
  }
  const fs::path package = store.backup().path;
  stop = true;
  writer.join();
  watching = false;
  watcher.join();
  // `exposed` is read only after the watcher has joined, so no lock is needed.
  EXPECT_TRUE(exposed.empty()) << exposed.front();
  // At least one full scan must have finished, or the exposure check proved nothing.
  EXPECT_GT(looks.load(), 0);
  ASSERT_FALSE(before.empty());

  testing::TempDir elsewhere;
  auto& env = store.db().secrets().isolated().env();
  const RestoreOutcome outcome = restore_into(env, elsewhere / "root", package,
                                              std::string(kClientSecret) + "\n" + kDatabaseKey + "\n900.123\n");
  // The copy is the store of one moment: every sale kept before it, whole,
  // and only sales kept while it was taken beyond those.
  db::EngineConfig config;
  // The restored file is opened directly to inspect its rows.
  config.database_url = testing::sqlite_address(outcome.database);
  auto engine = db::make_engine(config);
  {
    db::Session s(engine, db::Intent::kRead);
    // "ok" from integrity_check means the copy is a consistent database, not pages torn by
    // concurrent writes.
    EXPECT_EQ(s.scalar_text("PRAGMA integrity_check"), std::optional<std::string>("ok"));
    std::set<std::int64_t> restored;
    for (const auto& row : s.query("SELECT id FROM sales")) restored.insert(row.get_int("id"));
    for (std::int64_t id : before) EXPECT_TRUE(restored.count(id)) << "sale " << id << " kept before the backup";
    EXPECT_EQ(static_cast<std::int64_t>(restored.size()), outcome.sales);
    for (std::int64_t id : initial) EXPECT_TRUE(restored.count(id)) << "sale " << id;
    std::lock_guard lock(mutex);
    const std::set<std::int64_t> answered(kept.begin(), kept.end());
    for (std::int64_t id : restored) {
      // Every restored id must be an initial sale or one the writer committed. The copy holds no
      // rows that were never committed.
      EXPECT_TRUE(initial.count(id) || answered.count(id)) << "sale " << id << " was never kept";
    }
  }
  // The engine's connections to the restored file are released before `elsewhere` is removed at
  // the end of the scope.
  engine->dispose();
}

}  // namespace
}  // namespace tikro::services
