#pragma once
// A store on disk with an administrator, served by real API processes
// (`TIKRO-Brio --serve-api` in the POS role, on a free loopback port) on the
// test's engine.
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/core/process.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::testing {

class ProgramStore {
 public:
  ProgramStore();

  // Starts one server and returns its process and port (0 when it did not start).
  std::pair<core::ChildProcess, int> start();

  // A product of the store with that much stock.
  std::int64_t stocked_product(const std::string& name, const std::string& quantity);
  // A cash sale of one unit of the product, without tax.
  nlohmann::json one_unit_sale(std::int64_t product, const char* price = "1000") const;

  security::testing::UserDb& db() { return db_; }
  std::int64_t store_id() const { return store_id_; }
  std::int64_t admin_id() const { return admin_id_; }
  // "Bearer <token>" of the administrator.
  std::string bearer() const;

 private:
  security::testing::UserDb db_;
  std::int64_t store_id_ = 0;
  std::int64_t admin_id_ = 0;
  int starts_ = 0;
};

}  // namespace tikro::testing
