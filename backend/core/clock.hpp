#pragma once
// The one source of the current time, and the text forms of times and dates.
//
// All code reads the time through utc_now() so that tests can set it. Stored
// timestamps are UTC without zone, "YYYY-MM-DD HH:MM:SS.ffffff"; answers carry
// ISO 8601 text. Local (business) dates follow the machine's time zone, which
// honours TZ: the local functions re-read it on every call.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::core {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using Date = std::chrono::year_month_day;

// The system clock, or the time a test has set. Thread-safe.
UtcTime utc_now();
// A set time stays fixed until changed; nullopt returns to the system clock.
void set_clock_for_tests(std::optional<UtcTime> time);
// Moves a set clock forward (or back, for a negative step); sets it from the
// system clock first when none was set.
void advance_clock_for_tests(std::chrono::microseconds step);

// "2026-06-01 14:05:09.123456" (always six fraction digits).
std::string format_utc_storage(UtcTime time);
// Reads "YYYY-MM-DD HH:MM:SS" with an optional fraction of 1 to 6 digits,
// 'T' or a blank between date and time, and an optional zone: "Z" or
// "+HH:MM"/"-HH:MM" (converted to UTC; without zone the text is UTC).
// Years 0001-9999; impossible dates and times are refused.
std::optional<UtcTime> parse_utc_storage(std::string_view text);
// "2026-06-01T14:05:09.123456", or "2026-06-01T14:05:09" when the
// microseconds are zero; no zone suffix.
std::string format_iso(UtcTime time);

// "YYYY-MM-DD".
std::string format_date(Date date);
std::optional<Date> parse_date(std::string_view text);

// The calendar date of `time` in the machine's time zone.
Date local_date(UtcTime time);
// Today's local date by utc_now().
Date local_today();
// The first instant of the local day `date`, as UTC. Correct across daylight
// saving changes, including days that do not start at 00:00 local time.
UtcTime local_midnight_utc(Date date);
// `time` in local time through strftime, e.g. "%Y%m%d-%H%M%S" for file names.
std::string local_time_text(UtcTime time, const char* strftime_format);

}  // namespace tikro::core
