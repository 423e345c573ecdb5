#include "backend/services/business_calendar.hpp"

#include <chrono>
#include <string>

namespace tikro::services {

core::Date next_monthly_date(core::Date date) {
  using namespace std::chrono;
  const year_month next = year_month(date.year(), date.month()) + months(1);
  const day last = year_month_day_last(next.year(), month_day_last(next.month())).day();
  return year_month_day(next.year(), next.month(), std::min(date.day(), last));
}

core::UtcTime next_monthly_time(core::UtcTime wall_clock) {
  using namespace std::chrono;
  const sys_days day = floor<days>(wall_clock);
  const auto time_of_day = wall_clock - day;
  return core::UtcTime(sys_days(next_monthly_date(year_month_day(day)))) + time_of_day;
}

core::UtcTime local_wall_clock(core::UtcTime time) {
  // Read back as if the local text were UTC: the wall-clock reading itself.
  return *core::parse_utc_storage(core::local_time_text(time, "%Y-%m-%d %H:%M:%S"));
}

core::UtcTime local_wall_clock_now() { return local_wall_clock(core::utc_now()); }

std::optional<core::UtcTime> wall_clock_of_iso(std::string_view text) {
  auto parsed = core::parse_utc_storage(text);
  if (!parsed) return std::nullopt;
  // The zone, when there is one, follows the seconds (and their fraction).
  const bool zoned = text.size() > 19 && text.substr(19).find_first_of("Zz+-") != std::string_view::npos;
  return zoned ? local_wall_clock(*parsed) : *parsed;
}

}  // namespace tikro::services
