#include "backend/core/clock.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tikro::core {
namespace {

using namespace std::chrono;

std::mutex clock_mutex;
std::optional<UtcTime> fixed_time;  // guarded by clock_mutex

UtcTime system_now() { return floor<microseconds>(system_clock::now()); }

// Reads exactly `count` digits at `pos`; -1 when any is not a digit.
int read_number(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<Date> read_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = read_number(text, 0, 4), m = read_number(text, 5, 2), d = read_number(text, 8, 2);
  if (y < 1 || m < 0 || d < 0) return std::nullopt;
  const Date date{year{y}, month{unsigned(m)}, day{unsigned(d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::time_t to_time_t(UtcTime time) {
  return std::time_t(floor<seconds>(time).time_since_epoch().count());
}

std::tm local_parts(UtcTime time) {
  ::tzset();  // localtime_r alone does not notice a changed TZ
  const std::time_t seconds_since_epoch = to_time_t(time);
  std::tm parts{};
  ::localtime_r(&seconds_since_epoch, &parts);
  return parts;
}

// Writes `value` as exactly `width` digits; value < 10^width.
char* put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = char('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "YYYY-MM-DD" at `out` for a valid date of the years 0 to 9999 (the
// listings write thousands of these: no format parsing per call); nullptr
// for any other date, which the callers print the general way.
char* put_date(char* out, Date date) {
  const int y = int(date.year());
  if (!date.ok() || y < 0 || y > 9999) return nullptr;
  out = put_digits(out, unsigned(y), 4);
  *out++ = '-';
  out = put_digits(out, unsigned(date.month()), 2);
  *out++ = '-';
  return put_digits(out, unsigned(date.day()), 2);
}

std::string format_date_time(UtcTime time, char separator, bool always_fraction) {
  const auto day_point = floor<days>(time);
  const Date date{day_point};
  const hh_mm_ss<microseconds> clock_time{time - day_point};
  const auto micros = clock_time.subseconds().count();
  char buffer[48];
  char* end = put_date(buffer, date);
  if (end == nullptr) {
    end = buffer + std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                                 unsigned(date.day()));
  }
  *end++ = separator;
  end = put_digits(end, unsigned(clock_time.hours().count()), 2);
  *end++ = ':';
  end = put_digits(end, unsigned(clock_time.minutes().count()), 2);
  *end++ = ':';
  end = put_digits(end, unsigned(clock_time.seconds().count()), 2);
  if (always_fraction || micros != 0) {
    *end++ = '.';
    end = put_digits(end, unsigned(micros), 6);
  }
  return std::string(buffer, end);
}

}  // namespace

UtcTime utc_now() {
  std::lock_guard lock(clock_mutex);
  return fixed_time ? *fixed_time : system_now();
}

void set_clock_for_tests(std::optional<UtcTime> time) {
  std::lock_guard lock(clock_mutex);
  fixed_time = time;
}

void advance_clock_for_tests(microseconds step) {
  std::lock_guard lock(clock_mutex);
  fixed_time = (fixed_time ? *fixed_time : system_now()) + step;
}

std::string format_utc_storage(UtcTime time) { return format_date_time(time, ' ', true); }

std::string format_iso(UtcTime time) { return format_date_time(time, 'T', false); }

std::optional<UtcTime> parse_utc_storage(std::string_view text) {
  const auto date = read_date(text);
  if (!date || text.size() < 19 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const int h = read_number(text, 11, 2), m = read_number(text, 14, 2), s = read_number(text, 17, 2);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  UtcTime time = sys_days{*date} + hours{h} + minutes{m} + seconds{s};

  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    long long micros = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
      micros = micros * 10 + (text[pos] - '0');
    }
    if (digits == 0 || digits > 6) return std::nullopt;
    for (; digits < 6; ++digits) micros *= 10;
    time += microseconds{micros};
  }
  if (pos == text.size()) return time;
  if (text.substr(pos) == "Z") return time;
  if (text.size() - pos == 6 && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    const int offset_h = read_number(text, pos + 1, 2), offset_m = read_number(text, pos + 4, 2);
    if (offset_h < 0 || offset_h > 23 || offset_m < 0 || offset_m > 59) return std::nullopt;
    const minutes offset = hours{offset_h} + minutes{offset_m};
    // Local = UTC + offset, so UTC = local - offset.
    return text[pos] == '+' ? time - offset : time + offset;
  }
  return std::nullopt;
}

std::string format_date(Date date) {
  char buffer[16];
  if (char* end = put_date(buffer, date)) return std::string(buffer, end);
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(date.year()),
                                   unsigned(date.month()), unsigned(date.day()));
  return std::string(buffer, std::size_t(length));
}

std::optional<Date> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return read_date(text);
}

Date local_date(UtcTime time) {
  const std::tm parts = local_parts(time);
  return Date{year{parts.tm_year + 1900}, month{unsigned(parts.tm_mon + 1)}, day{unsigned(parts.tm_mday)}};
}

Date local_today() { return local_date(utc_now()); }

UtcTime local_midnight_utc(Date date) {
  // Local offsets stay within a day of UTC, so the day's first second lies in
  // this window; local dates only grow with time, so bisect for it. This
  // also finds the start of days whose midnight a clock change skips.
  const sys_seconds utc_midnight{sys_days{date}};
  sys_seconds before = utc_midnight - hours{30};  // local date is earlier
  sys_seconds after = utc_midnight + hours{30};   // local date is reached
  while (after - before > seconds{1}) {
    const sys_seconds middle = before + (after - before) / 2;
    if (local_date(middle) < date) {
      before = middle;
    } else {
      after = middle;
    }
  }
  return after;
}

std::string local_time_text(UtcTime time, const char* strftime_format) {
  const std::tm parts = local_parts(time);
  char buffer[256];
  const std::size_t length = std::strftime(buffer, sizeof buffer, strftime_format, &parts);
  return std::string(buffer, length);
}

}  // namespace tikro::core
