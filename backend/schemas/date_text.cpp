/*
 * Checks and normalises date and date-time text, returning a problem message instead of throwing.
 * date_text_problem looks only at the first ten characters and leaves any remainder to its caller.
 * read_datetime_text runs that check first, then parses time, seconds, fraction and zone from the
 * remainder in that fixed order, with each step consuming its own part of the text.
 */
#include "backend/schemas/date_text.hpp"

#include <algorithm>

#include "backend/core/clock.hpp"

namespace tikro::schemas {
namespace {

// Empty text is not all digits, so a missing slice fails the check.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow check. It is only called on 2- or 4-digit slices already passed by all_digits,
// so the largest value it can return is 9999.
int to_int(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

// The length check comes first so that the fixed-position indexes below stay in range. Year 0 is
// refused, months are bounded here, and days are checked only by core::parse_date.
std::optional<std::string> date_text_problem(std::string_view text) {
  if (text.size() < 10) return "input is too short";
  if (!all_digits(text.substr(0, 4))) return "invalid character in year";
  if (text[4] != '-') return "invalid date separator, expected `-`";
  if (!all_digits(text.substr(5, 2))) return "invalid character in month";
  if (text[7] != '-') return "invalid date separator, expected `-`";
  if (!all_digits(text.substr(8, 2))) return "invalid character in day";
  // The calendar is the clock's: a date admitted here is one the services can read.
  if (to_int(text.substr(0, 4)) == 0) return "year value is outside expected range";
  const int month = to_int(text.substr(5, 2));
  if (month < 1 || month > 12) return "month value is outside expected range of 1-12";
  if (!core::parse_date(text.substr(0, 10))) return "day value is outside expected range";
  return std::nullopt;
}

// Date-only input becomes midnight with no zone. For example, a date followed by " 09:15+0200"
// yields that date followed by "T09:15:00+02:00".
DateTimeText read_datetime_text(std::string_view text) {
  if (auto reason = date_text_problem(text)) return {{}, *reason};
  std::string out(text.substr(0, 10));
  std::string_view rest = text.substr(10);
  if (rest.empty()) return {out + "T00:00:00", {}};
  if (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' ') return {{}, "invalid datetime separator, expected `T`, `t`, `_` or space"};
  rest.remove_prefix(1);
  if (rest.size() < 5) return {{}, "input is too short"};
  if (!all_digits(rest.substr(0, 2))) return {{}, "invalid character in hour"};
  if (rest[2] != ':') return {{}, "invalid time separator, expected `:`"};
  if (!all_digits(rest.substr(3, 2))) return {{}, "invalid character in minute"};
  int hour = to_int(rest.substr(0, 2));
  int minute = to_int(rest.substr(3, 2));
  if (hour > 23) return {{}, "hour value is outside expected range of 0-23"};
  if (minute > 59) return {{}, "minute value is outside expected range of 0-59"};
  std::string time(rest.substr(0, 5));
  rest.remove_prefix(5);
  std::string seconds = ":00";
  std::string fraction;
  // Seconds are optional and default to ":00". A fraction is read only after seconds, so "09:15.5"
  // leaves ".5" for the zone step, where it is rejected as extra characters.
  if (!rest.empty() && rest[0] == ':') {
    if (rest.size() < 3 || !all_digits(rest.substr(1, 2))) return {{}, "invalid character in second"};
    if (to_int(rest.substr(1, 2)) > 59) return {{}, "second value is outside expected range of 0-59"};
    seconds = std::string(rest.substr(0, 3));
    rest.remove_prefix(3);
    // A comma is accepted like a dot. The digits are right-padded to six, so ",5" becomes
    // "500000", and an all-zero fraction is dropped, so "12:00:00.000" and "12:00:00" normalise
    // alike.
    if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
      rest.remove_prefix(1);
      std::size_t n = 0;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
      if (n == 0) return {{}, "second fraction value is missing"};
      if (n > 6) return {{}, "second fraction value is more than 6 digits long"};
      fraction = std::string(rest.substr(0, n));
      fraction.append(6 - n, '0');
      rest.remove_prefix(n);
      if (fraction == "000000") fraction.clear();
    }
  }
  std::string zone;
  if (!rest.empty()) {
    // The Z must be the whole remainder, so any text after it is rejected. Both "+0530" and
    // "+05:30" become "+05:30".
    if (rest == "Z" || rest == "z") {
      zone = "+00:00";
    } else if (rest[0] == '+' || rest[0] == '-') {
      std::string_view digits = rest.substr(1);
      std::string hh, mm;
      if (digits.size() == 5 && digits[2] == ':' && all_digits(digits.substr(0, 2)) && all_digits(digits.substr(3, 2))) {
        hh = digits.substr(0, 2);
        mm = digits.substr(3, 2);
      } else if (digits.size() == 4 && all_digits(digits)) {
        hh = digits.substr(0, 2);
        mm = digits.substr(2, 2);
      } else {
        return {{}, "invalid timezone sign"};
      }
      // Offsets up to 23:59 in either direction are accepted.
      if (to_int(hh) > 23 || to_int(mm) > 59) return {{}, "timezone offset must be less than 24 hours"};
      zone = std::string(1, rest[0]) + hh + ":" + mm;
    } else {
      return {{}, "unexpected extra characters at the end of the input"};
    }
  }
  out += "T" + time + seconds;
  if (!fraction.empty()) out += "." + fraction;
  out += zone;
  return {out, {}};
}

}  // namespace tikro::schemas
