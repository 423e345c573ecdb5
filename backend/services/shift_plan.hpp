#pragma once
// The arithmetic of planned work shifts, free of the store: wall-clock times,
// overnight spans, overlaps and the month's summary with its warnings.
//
// A shift runs from its start to its end on the day it starts; an end not
// later than the start means the shift ends the next day. Times count in
// whole minutes since midnight (seconds are kept in storage but not counted).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"

namespace tikro::services {

// A wall-clock time of day.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;

  int minutes() const { return hour * 60 + minute; }
  bool operator==(const ClockTime&) const = default;
};

// "HH:MM" or "HH:MM:SS" (two digits each, 00:00:00 to 23:59:59); nullopt otherwise.
std::optional<ClockTime> parse_clock_time(std::string_view text);
// "HH:MM:SS".
std::string format_clock_time(ClockTime time);

// Minutes from start to end, plus a day when the end is not later than the start.
int shift_span_minutes(ClockTime start, ClockTime end);
// The span less the break, never below zero.
int shift_worked_minutes(ClockTime start, ClockTime end, int break_minutes);
// Whether two shifts of one day overlap: each starts before the other ends;
// touching ends do not overlap.
bool shifts_overlap(ClockTime start_a, ClockTime end_a, ClockTime start_b, ClockTime end_b);

// A calendar month given as "{year}-{month}" (digits, e.g. "2025-03" or
// "2025-3"); nullopt for anything else or an impossible month.
std::optional<std::chrono::year_month> parse_year_month(std::string_view text);

// A listed shift, as the month's summary needs it.
struct PlannedShift {
  std::int64_t employee_id = 0;
  core::Date shift_date;
  ClockTime start;
  ClockTime end;
  int break_minutes = 0;
  std::string role_name;
  std::string status;
};

inline constexpr std::string_view kCancelledShift = "cancelado";

struct ShiftMonthSummary {
  core::Decimal scheduled_hours;  // every listed shift, cancelled ones included; 2 places
  std::int64_t shifts_count = 0;  // likewise
  std::int64_t days_without_operator = 0;
  std::vector<std::string> warnings;
};

// Summary of the shifts of one month (shifts outside it are not counted). A
// day is covered when a shift on it is not cancelled and its role name,
// lower-cased, is "cajero", "operador" or "operator". Weekly hours sum the
// shifts that are not cancelled per employee and ISO week, within the month.
ShiftMonthSummary summarize_shift_month(std::chrono::year_month month, const std::vector<PlannedShift>& shifts);

}  // namespace tikro::services
