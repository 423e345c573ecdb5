#pragma once
// The calendar of the business registers. Visits, payments of expenses and
// reminders are kept in the machine's local wall-clock time, stored without
// zone; a core::UtcTime here holds such a wall-clock reading as it is (no
// conversion), which is how the store's datetime columns read and write it.
#include <optional>
#include <string_view>

#include "backend/core/clock.hpp"

namespace tikro::services {

// The same day of the next month (December continues with January of the
// next year), or that month's last day when it is shorter. The day comes
// from `date`, so a chain started on the 31st continues from the clamped
// day: January 31 -> February 28 -> March 28.
core::Date next_monthly_date(core::Date date);
// next_monthly_date of the day, at the same time of day.
core::UtcTime next_monthly_time(core::UtcTime wall_clock);

// The machine's local wall-clock reading of `time` (whole seconds).
core::UtcTime local_wall_clock(core::UtcTime time);
// local_wall_clock(core::utc_now()).
core::UtcTime local_wall_clock_now();

// A checked ISO date-time ("YYYY-MM-DDTHH:MM:SS[.ffffff][Z|+HH:MM]") as local
// wall-clock time: one with a zone is converted to the machine's local time
// and the zone dropped, one without is taken as local already. Nothing for
// a text that is no date-time.
std::optional<core::UtcTime> wall_clock_of_iso(std::string_view text);

}  // namespace tikro::services
