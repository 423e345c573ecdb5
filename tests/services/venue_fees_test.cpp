// The arithmetic of table accounts: time, fees, line amounts, table numbers.
#include "backend/services/venue_fees.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/literals.hpp"

namespace tikro::services {
namespace {

using testing::d;

TEST(VenueFees, FeesByBillingSecondsGamesAndQuantum) {
  struct Case {
    const char* billing;
    const char* rate;
    std::int64_t seconds;
    std::int64_t games;
    const char* quantum;
    const char* fee;
  };
  const Case cases[] = {
      {"time", "10000", 0, 0, "1", "0"},           // nothing billed in the first second
      {"time", "10000", 1, 0, "1", "167"},         // one started minute: 166.67 to whole pesos
      {"time", "10000", 60, 0, "1", "167"},
      {"time", "10000", 61, 0, "1", "333"},        // two minutes: 333.33
      {"time", "10000", 1, 0, "0.01", "166.67"},
      {"time", "10000", 61, 0, "0.01", "333.33"},
      {"time", "90", 60, 0, "1", "2"},             // 1.50: halves away from zero
      {"time", "0.30", 60, 0, "0.01", "0.01"},     // 0.005
      {"time", "12000", 3600, 0, "1", "12000"},
      {"game", "5000", 9999, 3, "1", "15000"},     // games only; seconds do not count
      {"game", "2500.50", 0, 2, "1", "5001"},
      {"game", "2500.25", 0, 1, "0.01", "2500.25"},
      {"consumption", "0", 7200, 4, "1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.billing) + " " + c.rate + " " + std::to_string(c.seconds) + " s");
    EXPECT_EQ(usage_fee(c.billing, d(c.rate), c.seconds, c.games, d(c.quantum)), d(c.fee));
    EXPECT_EQ(usage_fee(c.billing, d(c.rate), c.seconds, c.games, d(c.quantum)).scale(), d(c.quantum).scale());
  }
}

TEST(VenueFees, ElapsedTimeCountsWholeSecondsAndNeverRunsBackwards) {
  const core::UtcTime start{std::chrono::seconds(1'780'000'000)};
  using std::chrono::microseconds;
  EXPECT_EQ(elapsed_seconds(40, std::nullopt, start), 40);
  EXPECT_EQ(elapsed_seconds(40, start, start + microseconds(999'999)), 40);
  EXPECT_EQ(elapsed_seconds(40, start, start + microseconds(61'500'000)), 101);
  EXPECT_EQ(elapsed_seconds(40, start, start - std::chrono::seconds(30)), 40) << "the clock went back";
  EXPECT_EQ(billed_minutes(0), 0);
  EXPECT_EQ(billed_minutes(1), 1);
  EXPECT_EQ(billed_minutes(60), 1);
  EXPECT_EQ(billed_minutes(61), 2);
}

TEST(VenueFees, LineAmountsOfOpenAndPaidAccounts) {
  // Open: the price is rounded to the quantum first, then the line.
  EXPECT_EQ(open_line_total(d("3"), "UND", d("1000.50"), d("1")), d("3003"));
  EXPECT_EQ(open_line_total(d("3"), "UND", d("1000.50"), d("0.01")), d("3001.50"));
  // Paid: the stored price, the line at cents.
  EXPECT_EQ(closed_line_total(d("3"), "UND", d("1000.50")), d("3001.50"));
  // Thousandths units become stock units as the sales engine converts them.
  EXPECT_EQ(open_line_total(d("500"), "gr", d("8000"), d("1")), d("4000"));
}

TEST(VenueFees, TheNextTableNumberFollowsTheHighestMesaNumber) {
  struct Case {
    std::vector<std::string> names;
    std::int64_t next;
  };
  const std::vector<Case> cases{
      {{}, 1},
      {{"Mesa 1", "Mesa 2", "Mesa 10", "Barra"}, 11},
      {{"Barra", "Mesa VIP", "Mesa ", "mesa 40", "Mesa 7b", "Mesa  8", "Mesa -3"}, 1},
      {{"Mesa 007"}, 8},
      {{"Mesa 99999999999999999999999", "Mesa 4"}, 5},  // too long to count
      {{"__deleted_3_0123456789abcdef0123456789abcdef", "Mesa 2"}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(next_table_number(c.names), c.next) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace tikro::services
