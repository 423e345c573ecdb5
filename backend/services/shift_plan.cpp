/*
 * Parses and formats wall-clock times, measures shift spans and overlaps on a minute line that
 * starts at the shift day's midnight, parses year-month text and builds a month's summary. The
 * summary keeps only shifts dated in the month and adds every one of them to the hours and count.
 * For shifts that are not cancelled, it also records the covered days and each employee's ISO-week
 * totals. The two warnings are derived from those two records. No state is kept between calls.
 */
#include "backend/services/shift_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "backend/core/ascii.hpp"

namespace tikro::services {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr int kWeeklyLimitMinutes = 48 * 60;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Exactly two ASCII digits with a value of at most max; "24" with max 23 is refused, and "07"
// gives 7.
std::optional<int> two_digits(std::string_view text, int max) {
  if (text.size() != 2 || !all_digits(text)) return std::nullopt;
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  if (value > max) return std::nullopt;
  return value;
}

// ISO 8601 week: the week belongs to the year of its Thursday.
std::pair<int, int> iso_week(core::Date date) {
  const std::chrono::sys_days day{date};
  const std::chrono::weekday weekday{day};
  const int iso_weekday = static_cast<int>(weekday.iso_encoding());  // Monday 1 .. Sunday 7
  // Moves to the Thursday of the same Monday-based week. Friday 2021-01-01 (iso 5) moves back to
  // 2020-12-31, which is 365 days after 2020-01-01, so 365 / 7 + 1 gives week 53 of 2020.
  const std::chrono::sys_days thursday = day + std::chrono::days{4 - iso_weekday};
  const std::chrono::year_month_day thursday_date{thursday};
  const std::chrono::sys_days new_year{thursday_date.year() / std::chrono::January / 1};
  const int week = static_cast<int>((thursday - new_year).count() / 7) + 1;
  return {static_cast<int>(thursday_date.year()), week};
}

bool covers_operator(std::string_view role_name) {
  const std::string lower = core::ascii_lower(role_name);
  // Compared after ASCII lower-casing, so "Cajero" and "OPERADOR" count, but a name with any other
  // text around the word does not.
  return lower == "cajero" || lower == "operador" || lower == "operator";
}

}  // namespace

std::optional<ClockTime> parse_clock_time(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  // Lengths 5 and 8 make indexes 2 and 5 valid. A five-character text gets zero seconds.
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return std::nullopt;
  auto hour = two_digits(text.substr(0, 2), 23);
  auto minute = two_digits(text.substr(3, 2), 59);
  auto second = text.size() == 8 ? two_digits(text.substr(6, 2), 59) : std::optional<int>(0);
  if (!hour || !minute || !second) return std::nullopt;
  return ClockTime{*hour, *minute, *second};
}

std::string format_clock_time(ClockTime time) {
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return text;
}

int shift_span_minutes(ClockTime start, ClockTime end) {
  int span = end.minutes() - start.minutes();
  // Equal times also take this branch, so 08:00 to 08:00 spans 1440 minutes. 22:00 to 06:00 gives
  // 360 - 1320 + 1440 = 480.
  if (end.minutes() <= start.minutes()) span += kMinutesPerDay;
  return span;
}

int shift_worked_minutes(ClockTime start, ClockTime end, int break_minutes) {
  return std::max(0, shift_span_minutes(start, end) - break_minutes);
}

bool shifts_overlap(ClockTime start_a, ClockTime end_a, ClockTime start_b, ClockTime end_b) {
  const int a_begin = start_a.minutes();
  // An overnight end lies past 1440. For example, 22:00–02:00 is 1320..1560 and 23:30–00:30 is
  // 1410..1470, so they overlap.
  const int a_end = a_begin + shift_span_minutes(start_a, end_a);
  const int b_begin = start_b.minutes();
  const int b_end = b_begin + shift_span_minutes(start_b, end_b);
  return a_begin < b_end && b_begin < a_end;
}

std::optional<std::chrono::year_month> parse_year_month(std::string_view text) {
  const auto hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  const std::string_view year_text = text.substr(0, hyphen);
  const std::string_view month_text = text.substr(hyphen + 1);
  // Empty parts, signs and spaces fail all_digits. The size limits keep from_chars within int and
  // unsigned, so its results go unchecked.
  if (!all_digits(year_text) || !all_digits(month_text) || year_text.size() > 4 || month_text.size() > 2) {
    return std::nullopt;
  }
  int year = 0;
  unsigned month = 0;
  std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
  std::from_chars(month_text.data(), month_text.data() + month_text.size(), month);
  const std::chrono::year_month result{std::chrono::year{year}, std::chrono::month{month}};
  // Year 0 ("0000") is refused by the year test. Months 0 and above 12 are refused by ok().
  if (year < 1 || !result.ok()) return std::nullopt;
  return result;
}

ShiftMonthSummary summarize_shift_month(std::chrono::year_month month, const std::vector<PlannedShift>& shifts) {
  ShiftMonthSummary summary;
  std::int64_t all_minutes = 0;
  std::set<unsigned> covered_days;
  // Keyed by employee and ISO (year, week), so a week that spans two months sums only its days
  // inside this one.
  std::map<std::pair<std::int64_t, std::pair<int, int>>, std::int64_t> weekly_minutes;
  for (const auto& shift : shifts) {
    if (shift.shift_date.year() / shift.shift_date.month() != month) continue;
    const int worked = shift_worked_minutes(shift.start, shift.end, shift.break_minutes);
    all_minutes += worked;
    summary.shifts_count += 1;
    // Cancelled shifts have already added to the hours and the count, but add to neither coverage
    // nor weekly totals.
    if (shift.status == kCancelledShift) continue;
    if (covers_operator(shift.role_name)) covered_days.insert(static_cast<unsigned>(shift.shift_date.day()));
    weekly_minutes[{shift.employee_id, iso_week(shift.shift_date)}] += worked;
  }
  // Minutes become hours to two places with banker's rounding: 90 minutes give 1.50 and 100 give
  // 1.67.
  summary.scheduled_hours = core::Decimal::from_int(all_minutes).divide(
      core::Decimal::from_int(60), 2, core::Rounding::HalfEven);

  const unsigned days_in_month = static_cast<unsigned>((month / std::chrono::last).day());
  // Covered days are day numbers of in-month shifts, so the set never exceeds the month's length
  // and the unsigned subtraction cannot wrap.
  summary.days_without_operator = static_cast<std::int64_t>(days_in_month - covered_days.size());
  if (summary.days_without_operator > 0) {
    summary.warnings.push_back(std::to_string(summary.days_without_operator) + " dias no tienen operador asignado.");
  }
  // One warning, however many employee-weeks pass 2880 minutes; exactly 48 hours does not trigger
  // it.
  const bool over_limit = std::any_of(weekly_minutes.begin(), weekly_minutes.end(),
                                      [](const auto& week) { return week.second > kWeeklyLimitMinutes; });
  if (over_limit) summary.warnings.push_back("Hay empleados con mas de 48 horas programadas en una semana.");
  return summary;
}

}  // namespace tikro::services
