#pragma once
// A throw-away store in the billiards mode with one operator ("mesero") of
// its default store, and VenueService calls made as that operator, each on a
// session of its own. The clock is set by the test, never waited for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "backend/services/venue_service.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::testing {

class VenueStore : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs `work` with a service of the user on a session of its own, which
  // ends (rolled back unless committed) with the call.
  template <class Work>
  auto act(Work&& work, std::optional<std::int64_t> store = std::nullopt) {
    auto session = db_.session();
    services::VenueService venue(*session,
                                 services::VenueActor{user_, store ? store : std::optional<std::int64_t>(store_)});
    return work(venue);
  }

  std::int64_t new_table(const std::string& name, std::string_view billing = services::kBillingTime,
                         const char* rate = "10000", bool active = true);
  services::AccountRecord open(std::int64_t table, const std::string& label = "");
  services::AccountRecord change(std::int64_t account, services::AccountChange what);
  // The change's refusal code, "" when it was accepted.
  std::string refused(std::int64_t account, services::AccountChange what) {
    return refusal([&] { change(account, what); });
  }
  services::AccountRecord read(std::int64_t account);
  // An active "UND" product of the store at `price` with `stock` units.
  std::int64_t product(const std::string& sku, const char* price, const char* stock);
  std::int64_t count(const std::string& sql, const db::Params& params = {});
  // The product's stock in the store.
  core::Decimal stock(std::int64_t product);
  // An account on a new game table at `rate` a game with `games` played
  // (revision 2).
  std::int64_t game_account(const char* rate, std::int64_t games = 1);
  // Adds a line of `quantity` units of the product; returns the new revision.
  std::int64_t add_line(std::int64_t account, std::int64_t revision, std::int64_t product, std::int64_t quantity);
  // An open register of the store.
  std::int64_t open_register();

  FixedClock clock_{kTestNow};
  security::testing::UserDb db_;
  std::int64_t store_ = 0;
  std::int64_t user_ = 0;
  int game_tables_ = 0;
};

services::AccountChange account_change(const char* name, std::int64_t revision);

}  // namespace tikro::testing
