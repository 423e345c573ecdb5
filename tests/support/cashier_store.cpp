/*
 * Looks up the lowest store id in a read session, then inserts a signed operator user bound to
 * that store and keeps both ids for the tests.
 */
#include "tests/support/cashier_store.hpp"

#include "backend/models/roles.hpp"

namespace tikro::testing {

void CashierStore::SetUp() {
  {
    db::Session reader(db_.engine(), db::Intent::kRead);
    store_ = *reader.scalar_int("SELECT min(id) FROM stores");
  }
  auto user = security::testing::sample_user("cajera", {std::string(models::kOperatorRole)});
  user.store_id = store_;
  user_ = db_.insert_signed(user);
}

}  // namespace tikro::testing
