#pragma once
// The venue behind a real HTTP server (with the register and the sales
// routes beside it): a store in the billiards mode, its administrator and
// operator, and a client speaking JSON for them. The clock is set by the
// test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/api_store.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"

namespace tikro::testing {

class VenueApi : public ::testing::Test {
 protected:
  void SetUp() override;

  // GET, POST, PUT, PATCH or DELETE with a JSON body (none when null);
  // decimals in the answer stay exact.
  JsonAnswer send(const std::string& method, const std::string& path, const std::string& who,
                  const nlohmann::json& body = nullptr);
  // An active "UND" product of the store at `price` with `stock` units.
  std::int64_t product(const std::string& sku, const char* price, const char* stock);
  static std::string account_path(std::int64_t id, const std::string& rest = "") {
    return "/api/venue/accounts/" + std::to_string(id) + rest;
  }

  FixedClock clock_{kTestNow};
  ApiStore store_;
  std::string admin_, operator_;

 public:
  VenueApi();
};

}  // namespace tikro::testing
