/*
 * Tests the calendar helpers. next_monthly_date keeps the day of the month or clamps it to the
 * month's last day, and next_monthly_time does the same while keeping the time of day.
 * wall_clock_of_iso turns zoned ISO text into local wall-clock time under the TZ in force, leaves
 * text without a zone as it is, and rejects text it cannot parse.
 */
#include "backend/services/business_calendar.hpp"

#include <gtest/gtest.h>

#include "tests/support/env_guard.hpp"
#include "tests/support/literals.hpp"

namespace tikro::services {
namespace {

using testing::date;

TEST(BusinessCalendar, TheNextMonthlyDateKeepsTheDayOrClampsItToTheMonthsLast) {
  const struct {
    const char* from;
    const char* next;
  } cases[] = {
      {"2026-01-31", "2026-02-28"}, {"2026-02-28", "2026-03-28"},  // the chain continues from the clamped day
      {"2028-01-31", "2028-02-29"}, {"2026-03-31", "2026-04-30"}, {"2026-12-31", "2027-01-31"},
      {"2026-05-15", "2026-06-15"}, {"2100-01-29", "2100-02-28"},  // 2100 is no leap year
  };
  for (const auto& c : cases) EXPECT_EQ(core::format_date(next_monthly_date(date(c.from))), c.next) << c.from;
}

TEST(BusinessCalendar, ATimeMovesToTheNextMonthAtTheSameTimeOfDay) {
  const auto time = *core::parse_utc_storage("2027-01-31 10:00:00");
  EXPECT_EQ(core::format_iso(next_monthly_time(time)), "2027-02-28T10:00:00");
  // Applying the step twice shows that the clamp carries forward: the second step starts from the
  // 28th, not from the original 31st.
  EXPECT_EQ(core::format_iso(next_monthly_time(next_monthly_time(time))), "2027-03-28T10:00:00");
}

TEST(BusinessCalendar, AZonedTimeIsReadAsLocalWallClockAndOneWithoutZoneAsItIs) {
  // The guard sets TZ for this test only. At UTC-5, 20:30 UTC reads as 15:30, and 02:00 at +02:00
  // (00:00 UTC) reads as 19:00 on the previous day.
  testing::EnvGuard tz("TZ", "America/Bogota");  // UTC-5
  const struct {
    const char* text;
    const char* wall_clock;
  } cases[] = {
      {"2026-05-28T20:30:00+00:00", "2026-05-28T15:30:00"},
      {"2026-05-29T02:00:00+02:00", "2026-05-28T19:00:00"},
      {"2026-05-28T20:30:00", "2026-05-28T20:30:00"},
      {"2026-05-28T20:30:00.250000", "2026-05-28T20:30:00.250000"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::format_iso(*wall_clock_of_iso(c.text)), c.wall_clock) << c.text;
  // Text that cannot be parsed gives an empty result rather than throwing.
  EXPECT_FALSE(wall_clock_of_iso("ayer"));
}

}  // namespace
}  // namespace tikro::services
