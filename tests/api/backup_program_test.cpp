// The official backup with the real program: a store's administrator backs
// up over HTTP, the package is restored into an empty data root with one
// command, and a server started there answers every sale and stock figure as
// they were.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/services/system_settings_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/program_paths.hpp"
#include "tests/support/program_server.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Key for the encrypted SQLite file. The restore is given the same text on standard input, so it
// can open the packed database.
constexpr const char* kDatabaseKey = "database-key-material-of-the-tests-0123";

// Asks the server to stop, allows 10 seconds, then kills it and waits up to 5 more seconds.
void stop_server(core::ChildProcess& child) {
  child.terminate();
  if (!child.wait(10s)) {
    child.kill();
    child.wait(5s);
  }
}

// A missing or non-200 answer records a non-fatal failure and returns null JSON, so later
// comparisons fail instead of throwing.
json get_json(int port, const std::string& path, const std::string& bearer) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  auto answer = client.Get(path, {{"Authorization", bearer}});
  EXPECT_TRUE(answer && answer->status == 200) << path << ": " << (answer ? answer->body : "no answer");
  return answer && answer->status == 200 ? json::parse(answer->body) : json();
}

TEST(BackupProgram, AStoreBackedUpOverHttpComesBackOnAnEmptyMachineWithOneCommand) {
  TIKRO_SQLITE_ONLY("the official backup packs the SQLite file");
  security::testing::UserDb db;
  auto& env = db.secrets().isolated().env();
  const auto root = db.secrets().isolated().root();
  env.set("SQLITE_PATH", (db.secrets().isolated().data_dir() / "users.db").string());
  env.set("SQLITE_ENCRYPTION_KEY", kDatabaseKey);
  env.set("TIKRO_MODE", "pos");
  env.set("TIKRO_API_HOST", "127.0.0.1");
  // Port 0 lets the server choose a free port. start_api_server reports that port, and zero means
  // the server did not start.
  env.set("POS_API_PORT", "0");
  env.set("APP_ENV", "test");
  testing::FakeCloud cloud;
  std::int64_t store = 0;
  std::int64_t product = 0;
  std::string code;
  {
    auto s = db.session();
    store = *s->scalar_int("SELECT min(id) FROM stores");
    code = *s->scalar_text("SELECT code FROM stores WHERE id = ?", {store});
    product = testing::insert_product(*s, "CERVEZA");
    testing::insert_stock(*s, product, store, "50");
    // Commits the product and stock before the settings change and before any server opens the
    // file.
    s->commit();
    // Points the cloud URL at the fake cloud, so the backup's upload lands there; the test expects
    // exactly one request.
    services::SystemSettingsService(*s).set_nimbra_api_url(cloud.cloud_url());
  }
  auto admin = security::testing::sample_user("administradora", {"store_admin"});
  admin.store_id = store;
  const std::int64_t admin_id = db.insert_signed(admin);
  const std::string bearer = testing::ApiStore::bearer(admin_id);

  auto [server, port] = testing::start_api_server(root / "api-1.log");
  ASSERT_NE(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  std::set<std::int64_t> sold;
  for (const char* quantity : {"1", "2", "3"}) {
    const json sale{{"store_id", store},
                    {"user_id", admin_id},
                    {"tax_rate", 0},
                    {"items", json::array({{{"product_id", product}, {"quantity", quantity}, {"unit_price", "4000"}}})}};
    auto answer = client.Post("/api/sales", {{"Authorization", bearer}}, sale.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 201) << (answer ? answer->body : "no answer");
    sold.insert(json::parse(answer->body)["id"].get<std::int64_t>());
  }
  auto backed_up = client.Post("/api/system/backup-database", {{"Authorization", bearer}}, "", "application/json");
  ASSERT_TRUE(backed_up && backed_up->status == 200);
  const json answer = json::parse(backed_up->body);
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::filesystem::path package = answer["path"].get<std::string>();
  ASSERT_EQ(cloud.requests().size(), 1u);
  // Stock is read before the server stops, so the restored server can be compared against it
  // exactly.
  const json stock_before = get_json(port, "/api/inventory?store_id=" + std::to_string(store), bearer);
  stop_server(server);

  // An empty machine: another data root, no keys configured but the session secret.
  const auto fresh = root / "fresh-machine";
  std::filesystem::create_directories(fresh);
  // The new data root and the removed keys force the restore to take every key from standard input
  // instead of the environment.
  env.set("TIKRO_DATA_DIR", fresh.string());
  env.unset("SQLITE_PATH");
  env.unset("SQLITE_ENCRYPTION_KEY");
  env.unset("SECRET_ENCRYPTION_KEY");
  // Standard input holds three lines: the field key, the database key and the store's code.
  const std::string keys = std::string(security::testing::kFieldKey) + "\n" + kDatabaseKey + "\n" + code + "\n";

  // A wrong store code writes nothing; the right key restores.
  core::ProcessOptions wrong;
  wrong.in = core::ProcessOptions::input_text(std::string(security::testing::kFieldKey) + "\n" + kDatabaseKey +
                                              "\nOTRA\n");
  wrong.out = core::ProcessOptions::file(root / "restore-wrong.log");
  wrong.err = core::ProcessOptions::file(root / "restore-wrong.log");
  // A wrong store code makes the restore exit with 1, explain why in its log, and create no
  // database file in the new root.
  EXPECT_EQ(core::hidden_run({testing::brio_exe(), "--restore-backup", package.string()}, std::move(wrong)), 1);
  EXPECT_NE(core::read_file(root / "restore-wrong.log").value_or("").find("no abre con esa clave"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(fresh / "local" / "sqlite" / "tikro_kora_pos.db"));

  core::ProcessOptions right;
  right.in = core::ProcessOptions::input_text(keys);
  right.out = core::ProcessOptions::file(root / "restore.log");
  right.err = core::ProcessOptions::file(root / "restore.log");
  ASSERT_EQ(core::hidden_run({testing::brio_exe(), "--restore-backup", package.string()}, std::move(right)), 0)
      << core::read_file(root / "restore.log").value_or("");
  // The restore log reports the number of sales it brought back: three.
  EXPECT_NE(core::read_file(root / "restore.log").value_or("").find("Ventas: 3"), std::string::npos);

  // A server of the restored data root: the administrator's token works (the
  // row signatures verify under the restored key), every sale and the stock.
  auto [restored, restored_port] = testing::start_api_server(root / "api-2.log");
  ASSERT_NE(restored_port, 0);
  std::set<std::int64_t> found;
  for (const auto& sale : get_json(restored_port, "/api/sales", bearer)) found.insert(sale["id"].get<std::int64_t>());
  EXPECT_EQ(found, sold);
  EXPECT_EQ(get_json(restored_port, "/api/inventory?store_id=" + std::to_string(store), bearer), stock_before);
  stop_server(restored);
}

}  // namespace
}  // namespace tikro::api
