// The cash that refunds give back, refund by refund.
#include <gtest/gtest.h>

#include <vector>

#include "backend/services/refunded_cash.hpp"

namespace tikro::services {
namespace {

using core::Decimal;

// The expected shares match rounding each refund's cumulative cash share to cents and taking the
// difference. Thirds: 10000 of cash over refunds of 10000, 20000 and 30000 cumulative gives
// 3333.33, 6666.67 and 10000.00, so the shares are 3333.33, 3333.34 and 3333.33. Once the refunds
// reach the total, nothing more is given back.
TEST(RefundedCash, EachRefundGivesBackItsShareAndASalesRefundsGiveBackItsCash) {
  struct Case {
    const char* name;
    const char* total;
    const char* cash;
    std::vector<const char*> amounts;  // the sale's refunds in order
    std::vector<const char*> shares;
  };
  const Case cases[] = {
      {"a cash sale gives back the amount", "10000", "10000", {"4000", "6000"}, {"4000.00", "6000.00"}},
      {"a mixed sale gives back its cash part", "12000", "4000", {"6000"}, {"2000.00"}},
      {"a transfer or credit sale gives back no cash", "12000", "0", {"12000"}, {"0.00"}},
      {"a sale of nothing gives back nothing", "0", "0", {"0"}, {"0.00"}},
      // Rounded one by one the three would give back 0.00 of the 0.01.
      {"parts that complete a sale give back its cash to the cent", "100.00", "0.01", {"33.33", "33.33", "33.34"},
       {"0.00", "0.01", "0.00"}},
      {"thirds of a mixed sale", "30000", "10000", {"10000", "10000", "10000"}, {"3333.33", "3333.34", "3333.33"}},
      {"an older refund above the total gives back the cash once", "10000", "10000", {"15000", "1000"},
       {"10000.00", "0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "before" is the sum of the earlier refunds, which each call needs to know how much of the
    // cash is already spoken for; "given" adds up the shares.
    Decimal before(0, 2), given(0, 2);
    for (std::size_t i = 0; i < c.amounts.size(); ++i) {
      const Decimal amount = Decimal::from_string(c.amounts[i]);
      const Decimal share =
          refund_cash_share(Decimal::from_string(c.total), Decimal::from_string(c.cash), before, amount);
      EXPECT_EQ(share.to_string(), c.shares[i]) << "refund " << i + 1;
      before += amount;
      given += share;
    }
    // Across a sale's refunds the cash given back never exceeds the cash paid. A zero total is
    // left out of this check.
    if (Decimal::from_string(c.total).sign() > 0) {
      EXPECT_LE(given, Decimal::from_string(c.cash));
    }
  }
}

}  // namespace
}  // namespace tikro::services
