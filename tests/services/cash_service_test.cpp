// Cash register rules that only show with several sessions at once.
#include "backend/services/cash_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>

#include "backend/core/error.hpp"
#include "tests/support/cashier_store.hpp"

namespace tikro::services {
namespace {

// The tests use the db_, user_ and store_ members inherited from CashierStore.
class CashServiceTest : public testing::CashierStore {
 protected:
  CashActor actor() const { return CashActor{user_, store_, false}; }

  // Runs `work` on two threads, each with its own session, started together;
  // returns the refusal codes (empty for a success).
  std::vector<std::string> race(const std::function<void(CashService&)>& work) {
    // There is one slot per thread, and each thread writes only its own index, so no lock is
    // needed. An empty slot marks a success.
    std::vector<std::string> outcomes(2);
    // The latch holds both threads until each has its own session and service, so their work
    // overlaps as closely as possible.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        auto session = db_.session();
        CashService cash(*session);
        start.arrive_and_wait();
        try {
          work(cash);
        } catch (const core::ServiceError& e) {
          outcomes[i] = e.code();
        }
      });
    }
    for (auto& t : threads) t.join();
    // Sorting makes the result independent of which thread won, because the empty success code
    // always sorts first.
    std::sort(outcomes.begin(), outcomes.end());
    return outcomes;
  }
  std::int64_t count(const std::string& sql) {
    // A fresh read session sees only what the racing sessions committed.
    db::Session s(db_.engine(), db::Intent::kRead);
    return *s.scalar_int(sql);
  }

};

TEST_F(CashServiceTest, TwoOpeningsOfOneStoreCannotBothPass) {
  const auto outcomes = race([&](CashService& cash) {
    cash.open(actor(), {store_, user_, core::Decimal::from_string("100"), std::nullopt});
  });
  // Exactly one opening succeeds and the other is refused. A single register row shows that no
  // duplicate got through.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"", std::string(kCashRegisterAlreadyOpen)}));
  EXPECT_EQ(count("SELECT count(*) FROM cash_registers"), 1);
}

TEST_F(CashServiceTest, TwoClosingsOfOneRegisterCannotBothPass) {
  std::int64_t register_id = 0;
  {
    auto session = db_.session();
    // The register is opened in its own session, which ends before the race begins.
    register_id = CashService(*session).open(actor(), {store_, user_, core::Decimal(), std::nullopt}).id;
  }
  const auto outcomes = race([&](CashService& cash) {
    cash.close(actor(), register_id, {core::Decimal::from_string("0"), core::Decimal(), {}});
  });
  EXPECT_EQ(outcomes, (std::vector<std::string>{"", std::string(kCashRegisterNotOpen)}));
  EXPECT_EQ(count("SELECT count(*) FROM cash_closures"), 1);
  // Only the winning close may write its closure row and its audit row.
  EXPECT_EQ(count("SELECT count(*) FROM audit_logs WHERE action = 'cash.close'"), 1);
}

}  // namespace
}  // namespace tikro::services
