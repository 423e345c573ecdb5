/*
 * Prepares a store on disk that real API processes can serve. The constructor points the
 * environment at a SQLite file and the POS role on a dynamic port, reads the store id and inserts
 * a signed administrator. start() launches one server per call. Products, sales and bearer tokens
 * are then built for that store and administrator.
 */
#include "tests/support/program_store.hpp"

#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/program_server.hpp"

namespace tikro::testing {

ProgramStore::ProgramStore() {
  auto& env = db_.secrets().isolated().env();
  env.set("SQLITE_PATH", (db_.secrets().isolated().data_dir() / "users.db").string());
  env.set("TIKRO_MODE", "pos");
  env.set("TIKRO_API_HOST", "127.0.0.1");
  // Port 0 lets the server choose a free port, which start_api_server reads back from the log.
  env.set("POS_API_PORT", "0");
  env.set("APP_ENV", "test");
  auto s = db_.session();
  // The lowest store id is used, and the session, which only read, is rolled back.
  store_id_ = *s->scalar_int("SELECT min(id) FROM stores");
  s->rollback();
  auto admin = security::testing::sample_user("administradora", {"store_admin"});
  admin.store_id = store_id_;
  admin_id_ = db_.insert_signed(admin);
}

std::pair<core::ChildProcess, int> ProgramStore::start() {
  // Each start writes to its own numbered log, api-1.log then api-2.log, so the logs of earlier
  // servers are kept.
  return start_api_server(db_.secrets().isolated().root() / ("api-" + std::to_string(++starts_) + ".log"));
}

std::int64_t ProgramStore::stocked_product(const std::string& name, const std::string& quantity) {
  auto s = db_.session();
  const std::int64_t product = insert_product(*s, name);
  insert_stock(*s, product, store_id_, quantity);
  s->commit();
  return product;
}

nlohmann::json ProgramStore::one_unit_sale(std::int64_t product, const char* price) const {
  return {{"store_id", store_id_},
          {"user_id", admin_id_},
          {"tax_rate", 0},
          {"items", nlohmann::json::array({{{"product_id", product}, {"quantity", 1}, {"unit_price", price}}})}};
}

std::string ProgramStore::bearer() const { return ApiStore::bearer(admin_id_); }

}  // namespace tikro::testing
