// Wall-clock arithmetic of planned shifts and the month's summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "backend/services/shift_plan.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono;

// The parsed value is dereferenced unchecked, so only valid texts may be passed here; bad texts go
// straight to parse_clock_time in the strict-parsing test.
ClockTime at(const char* text) { return *parse_clock_time(text); }

TEST(ShiftPlanTest, OvernightShiftsOverlapOnlyWithinTheirOwnDay) {
  struct Case {
    const char *start_a, *end_a, *start_b, *end_b;
    bool overlap;
  };
  const Case cases[] = {
      {"22:00", "06:00", "23:00", "01:00", true},   // both cross midnight
      {"22:00", "06:00", "05:00", "07:00", false},  // 05:00 of the same date lies before 22:00
      {"08:00", "12:00", "12:00", "16:00", false},  // touching ends
      {"08:00", "12:00", "11:59", "16:00", true},
      {"09:00", "17:00", "10:00", "11:00", true},   // one inside the other
      {"20:00", "02:00", "01:00", "21:00", true},   // 01:00-21:00 meets 20:00-21:00
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start_a) + "-" + c.end_a + " vs " + c.start_b + "-" + c.end_b);
    EXPECT_EQ(shifts_overlap(at(c.start_a), at(c.end_a), at(c.start_b), at(c.end_b)), c.overlap);
    // Each case is also checked with the shifts swapped, since overlap must not depend on argument
    // order.
    EXPECT_EQ(shifts_overlap(at(c.start_b), at(c.end_b), at(c.start_a), at(c.end_a)), c.overlap);
  }
}

TEST(ShiftPlanTest, DurationCountsTheNightAndTheBreakButNeverGoesBelowZero) {
  // 22:00 to 06:00 wraps past midnight: 2 hours before it plus 6 after gives 480 minutes, and a
  // 30-minute break leaves 450.
  EXPECT_EQ(shift_worked_minutes(at("22:00"), at("06:00"), 0), 8 * 60);
  EXPECT_EQ(shift_worked_minutes(at("22:00"), at("06:00"), 30), 7 * 60 + 30);
  // A 30-minute span minus a 45-minute break would be -15, which is clamped to 0.
  EXPECT_EQ(shift_worked_minutes(at("09:00"), at("09:30"), 45), 0);
  EXPECT_EQ(shift_span_minutes(at("09:00"), at("09:00")), 24 * 60);  // refused before it is stored
}

TEST(ShiftPlanTest, ReadsClockTimesAndMonthsStrictly) {
  EXPECT_EQ(format_clock_time(at("07:05")), "07:05:00");
  EXPECT_EQ(format_clock_time(at("23:59:59")), "23:59:59");
  // Hours need two digits, 24:00 and 60 minutes or seconds are out of range, and fractions of a
  // second are rejected.
  for (const char* bad : {"24:00", "7:05", "07:60", "07:05:60", "07-05", "", "07:05:00.5"}) {
    EXPECT_FALSE(parse_clock_time(bad)) << bad;
  }
  EXPECT_EQ(parse_year_month("2025-03"), year{2025} / March);
  EXPECT_EQ(parse_year_month("2025-3"), year{2025} / March);
  // A one-digit month is accepted above, but month 13 or 00, a bare year, a full date, a sign and
  // year zero are not.
  for (const char* bad : {"2025-13", "2025-00", "marzo", "2025", "2025-03-01", "-2025-03", "2025-+3", "0000-01"}) {
    EXPECT_FALSE(parse_year_month(bad)) << bad;
  }
}

PlannedShift shift(std::int64_t employee, year_month_day day, const char* start, const char* end,
                   const char* role = "Operador", const char* status = "programado", int break_minutes = 0) {
  // With the defaults, a shift has status "programado", role "Operador" and no break.
  return PlannedShift{employee, day, at(start), at(end), break_minutes, role, status};
}

TEST(ShiftPlanTest, DaysWithoutAnOperatorCountCoveringRolesAndIgnoreCancelledShifts) {
  const year_month april = year{2025} / April;  // 30 days
  std::vector<PlannedShift> shifts;
  // Roles alternate between "Cajero" and "OPERADOR", so role matching ignores case and counts a
  // cashier as covering; only days 29 and 30 lack coverage.
  for (unsigned d = 1; d <= 28; ++d) {
    shifts.push_back(shift(1, april / day{d}, "08:00", "12:00", d % 2 ? "Cajero" : "OPERADOR"));
  }
  shifts.push_back(shift(2, april / day{29}, "08:00", "12:00", "Cajero", "cancelado"));  // does not cover
  shifts.push_back(shift(2, april / day{30}, "08:00", "12:00", "Cocina"));               // not an operator's role
  auto summary = summarize_shift_month(april, shifts);
  EXPECT_EQ(summary.days_without_operator, 2);
  EXPECT_EQ(summary.warnings, std::vector<std::string>{"2 dias no tienen operador asignado."});
  EXPECT_EQ(summary.shifts_count, 30) << "cancelled shifts are counted";
  // 30 shifts of 4 hours make 120.00, so the cancelled shift's hours are included too.
  EXPECT_EQ(summary.scheduled_hours.to_string(), "120.00");

  // Night shifts with roles "operator" and "cajero" on the two uncovered dates cover them, leaving
  // no warning.
  shifts.push_back(shift(3, april / day{29}, "22:00", "06:00", "operator"));
  shifts.push_back(shift(3, april / day{30}, "22:00", "06:00", "cajero"));
  summary = summarize_shift_month(april, shifts);
  EXPECT_EQ(summary.days_without_operator, 0);
  EXPECT_TRUE(summary.warnings.empty());
}

TEST(ShiftPlanTest, MoreThanFortyEightHoursInOneIsoWeekWarns) {
  // Monday 2025-03-03 to Sunday 2025-03-09 is ISO week 10.
  auto week = [](int shifts, std::int64_t employee = 1) {
    std::vector<PlannedShift> list;
    for (int i = 0; i < shifts; ++i) {
      // Each 08:00 to 17:00 shift is 9 hours, starting Monday 3 March.
      list.push_back(shift(employee, year{2025} / March / day{3u + static_cast<unsigned>(i)}, "08:00", "17:00"));
    }
    return list;
  };
  const char* kWarning = "Hay empleados con mas de 48 horas programadas en una semana.";
  auto six = summarize_shift_month(year{2025} / March, week(6));
  EXPECT_NE(std::find(six.warnings.begin(), six.warnings.end(), kWarning), six.warnings.end());
  // Six 9-hour shifts give 54 hours, over 48; the five below give 45, under it.
  EXPECT_EQ(six.scheduled_hours.to_string(), "54.00");

  auto five = summarize_shift_month(year{2025} / March, week(5));
  EXPECT_EQ(std::find(five.warnings.begin(), five.warnings.end(), kWarning), five.warnings.end());

  // Six shifts split between two employees, a break, a cancelled shift, or
  // Sunday and the next Monday in different ISO weeks: no warning.
  auto split = week(3, 1);
  // Each employee gets three shifts, 27 hours, well under the limit.
  for (auto& s : week(3, 2)) split.push_back(s);
  auto with_break = week(6);
  with_break[0].break_minutes = 60;  // 53 hours
  auto cancelled = week(6);
  // Dropping one cancelled shift leaves 45 hours, so cancelled shifts are left out of the weekly
  // limit though counted in the month's hours.
  cancelled[5].status = "cancelado";
  std::vector<PlannedShift> across;  // Wed 2025-03-05 .. Tue 2025-03-11
  // Wednesday to Sunday of week 10 hold five shifts, 45 hours, and Monday to Tuesday of week 11
  // hold two, 18 hours, so neither week passes 48 though the seven shifts total 63.
  for (unsigned d = 5; d <= 11; ++d) across.push_back(shift(1, year{2025} / March / day{d}, "08:00", "17:00"));
  for (const auto& [name, list, warns] : {std::tuple{"split", split, false}, std::tuple{"break", with_break, true},
                                          std::tuple{"cancelled", cancelled, false},
                                          std::tuple{"across weeks", across, false}}) {
    auto summary = summarize_shift_month(year{2025} / March, list);
    EXPECT_EQ(std::find(summary.warnings.begin(), summary.warnings.end(), kWarning) != summary.warnings.end(), warns)
        << name;
  }
}

TEST(ShiftPlanTest, IsoWeeksAtTheTurnOfTheYearAreKeptApart) {
  // 2024-12-30 and 2024-12-31 lie in ISO week 1 of 2025; 2024-12-23..29 is week 52.
  std::vector<PlannedShift> shifts;
  // 26 to 29 December fall in week 52 with 36 hours and 30 to 31 December in week 1 with 18, so 54
  // hours over six days raise no warning.
  for (unsigned d = 26; d <= 31; ++d) shifts.push_back(shift(1, year{2024} / December / day{d}, "08:00", "17:00"));
  auto summary = summarize_shift_month(year{2024} / December, shifts);
  EXPECT_EQ(std::count(summary.warnings.begin(), summary.warnings.end(),
                       "Hay empleados con mas de 48 horas programadas en una semana."),
            0);
}

}  // namespace
}  // namespace tikro::services
