/*
 * Tests the time helpers: UTC times written as fixed storage text and as ISO text to the
 * microsecond, a parser that takes either form with an optional offset, date text, a test-settable
 * clock that utc_now reads from any thread, and conversions between UTC instants and local
 * calendar dates under the process TZ setting. LocalZone changes TZ for one scope and restores it,
 * so each local-date test builds one before calling the local functions. Tests that set the clock
 * reset it to std::nullopt at the end, so later tests see the system clock again.
 */
#include "backend/core/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace tikro::core {
namespace {

using namespace std::chrono;

// Throws std::invalid_argument carrying the text when parsing fails, so a typo in a fixture fails
// loudly instead of comparing against an empty optional.
UtcTime at(const char* storage_text) {
  const auto time = parse_utc_storage(storage_text);
  if (!time) throw std::invalid_argument(storage_text);
  return *time;
}

// Month and day are unsigned because std::chrono::month and std::chrono::day are built from
// unsigned values.
Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

// Sets TZ for one test and puts the previous value back afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // setenv may invalidate the pointer getenv returned, so the old value is copied into a
    // std::string before TZ is overwritten. If TZ was unset, saved_ stays empty.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // When TZ was unset at construction it is unset again rather than set to an empty string. tzset
  // runs after the restore so the C library's cached zone matches again; otherwise later tests
  // would still convert in this test's zone.
  ~LocalZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ had no value at construction.
  std::optional<std::string> saved_;
};

TEST(Clock, StorageAndIsoTextForms) {
  struct Case {
    UtcTime time;
    const char* storage;
    const char* iso;
  };
  // A sys_days made from a Date is midnight UTC of that day, so adding durations builds exact
  // instants.
  const sys_days june_first{ymd(2026, 6, 1)};
  // Storage text always has six fraction digits. ISO text drops an all-zero fraction but otherwise
  // keeps all six digits (".000001"). The cases reach before the epoch (UtcTime{} minus 1us is
  // 1969-12-31 23:59:59.999999) and years 1 and 9999, with the year zero-padded to four digits.
  const Case cases[] = {
      {june_first + 14h + 5min + 9s + 123456us, "2026-06-01 14:05:09.123456", "2026-06-01T14:05:09.123456"},
      {june_first + 14h + 5min + 9s, "2026-06-01 14:05:09.000000", "2026-06-01T14:05:09"},
      {june_first + 1us, "2026-06-01 00:00:00.000001", "2026-06-01T00:00:00.000001"},
      {UtcTime{} - 1us, "1969-12-31 23:59:59.999999", "1969-12-31T23:59:59.999999"},
      {sys_days{ymd(1, 1, 1)}, "0001-01-01 00:00:00.000000", "0001-01-01T00:00:00"},
      {sys_days{ymd(9999, 12, 31)} + 23h + 59min + 59s + 999999us, "9999-12-31 23:59:59.999999",
       "9999-12-31T23:59:59.999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storage);
    EXPECT_EQ(format_utc_storage(c.time), c.storage);
    EXPECT_EQ(format_iso(c.time), c.iso);
    // Both texts must parse back to the same instant, so the parser accepts either a space or a T
    // between date and time.
    EXPECT_EQ(parse_utc_storage(c.storage), c.time);
    EXPECT_EQ(parse_utc_storage(c.iso), c.time);
  }
}

TEST(Clock, ParseAcceptsStoredAndIsoVariants) {
  struct Case {
    const char* text;
    const char* storage;
  };
  // Short fractions are padded on the right, so ".5" is 500000 microseconds. An offset is removed
  // to reach UTC: 00:30 at +01:00 is 23:30 the day before, and 21:00 at -05:00 is 02:00 the next
  // day. "Z" and "+00:00" leave the time unchanged.
  const Case cases[] = {
      {"2026-06-01 14:05:09", "2026-06-01 14:05:09.000000"},
      {"2026-06-01T14:05:09.5", "2026-06-01 14:05:09.500000"},
      {"2026-06-01T14:05:09.123", "2026-06-01 14:05:09.123000"},
      {"2026-06-01T14:05:09Z", "2026-06-01 14:05:09.000000"},
      {"2026-06-01 14:05:09.123456+00:00", "2026-06-01 14:05:09.123456"},
      {"2026-06-01T00:30:00+01:00", "2026-05-31 23:30:00.000000"},
      {"2026-06-01T21:00:00-05:00", "2026-06-02 02:00:00.000000"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto time = parse_utc_storage(c.text);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(format_utc_storage(*time), c.storage);
  }
}

TEST(Clock, ParseRefusesMalformedOrImpossibleTimes) {
  // Refused: impossible dates (February 29 in 2026, month 13, April 31, year 0), hour 24, minute
  // or second 60, a missing seconds or time part, an empty or seven-digit fraction, a trailing
  // space, a separator other than space or T, offsets not written as +HH:MM, lowercase z, a
  // one-digit month, and letters in place of digits.
  const char* refused[] = {
      "",
      "2026-02-29 10:00:00",
      "2026-13-01 10:00:00",
      "2026-04-31 10:00:00",
      "0000-01-01 00:00:00",
      "2026-06-01 24:00:00",
      "2026-06-01 10:60:00",
      "2026-06-01 10:00:60",
      "2026-06-01 10:00",
      "2026-06-01",
      "2026-06-01 10:00:00.",
      "2026-06-01 10:00:00.1234567",
      "2026-06-01 10:00:00 ",
      "2026-06-01X10:00:00",
      "2026-06-01 10:00:00+0100",
      "2026-06-01 10:00:00+01",
      "2026-06-01 10:00:00z",
      "2026-6-01 10:00:00",
      "2026-06-01 1a:00:00",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_utc_storage(text).has_value()) << "accepted: '" << text << "'";
  }
}

TEST(Clock, DateTextForms) {
  EXPECT_EQ(format_date(ymd(2026, 6, 1)), "2026-06-01");
  // Years below 1000 are zero-padded to four digits.
  EXPECT_EQ(format_date(ymd(999, 12, 31)), "0999-12-31");
  EXPECT_EQ(parse_date("2024-02-29"), ymd(2024, 2, 29));
  // parse_date takes exactly YYYY-MM-DD: no time part, no unpadded month or day, no compact form
  // and no trailing space.
  for (const char* text : {"2026-02-29", "2026-6-1", "2026-06-01 ", "2026-06-01T00:00:00", "20260601", ""}) {
    EXPECT_FALSE(parse_date(text).has_value()) << text;
  }
}

TEST(Clock, TestsCanSetAndAdvanceTheClock) {
  const UtcTime fixed = at("2026-06-01 14:05:09.123456");
  set_clock_for_tests(fixed);
  EXPECT_EQ(utc_now(), fixed);
  EXPECT_EQ(utc_now(), fixed);  // a set clock does not move by itself
  // Advancing moves the set time: 14:05:09.123456 plus 90 seconds is 14:06:39.123456, with the
  // microseconds kept.
  advance_clock_for_tests(90s);
  EXPECT_EQ(format_utc_storage(utc_now()), "2026-06-01 14:06:39.123456");

  // Readers on other threads see the set time.
  std::vector<std::thread> readers;
  std::vector<UtcTime> seen(4);
  // Each thread writes only its own slot, and all are joined before seen is read, so the threads
  // never write the same element.
  for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&seen, i] { seen[i] = utc_now(); });
  for (auto& reader : readers) reader.join();
  for (const auto& time : seen) EXPECT_EQ(time, fixed + 90s);

  // std::nullopt returns utc_now to the system clock.
  set_clock_for_tests(std::nullopt);
  // Both system readings are floored to microseconds, so a sub-microsecond remainder cannot make
  // before greater than the microsecond value utc_now returns.
  const auto before = floor<microseconds>(system_clock::now());
  const auto now = utc_now();
  const auto after = floor<microseconds>(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(Clock, LocalDatesInAZoneWithoutDaylightSaving) {
  // Bogota stays five hours behind UTC all year, so local midnight of June 2 is 05:00 UTC and the
  // microsecond before it is still June 1.
  LocalZone zone("America/Bogota");
  EXPECT_EQ(local_date(at("2026-06-02 04:59:59.999999")), ymd(2026, 6, 1));
  EXPECT_EQ(local_date(at("2026-06-02 05:00:00")), ymd(2026, 6, 2));
  EXPECT_EQ(local_midnight_utc(ymd(2026, 6, 2)), at("2026-06-02 05:00:00"));
  EXPECT_EQ(local_midnight_utc(ymd(2026, 1, 1)), at("2026-01-01 05:00:00"));
  // The % pattern is applied in the local zone, so 04:59:59 UTC prints as 23:59:59 on June 1.
  EXPECT_EQ(local_time_text(at("2026-06-02 04:59:59"), "%Y%m%d-%H%M%S"), "20260601-235959");

  // local_today goes through utc_now, so with the clock set to 03:00 UTC it is still June 1 in
  // Bogota.
  set_clock_for_tests(at("2026-06-02 03:00:00"));
  EXPECT_EQ(local_today(), ymd(2026, 6, 1));
  set_clock_for_tests(std::nullopt);
}

TEST(Clock, LocalMidnightAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    Date date;
    const char* midnight_utc;
  };
  // Madrid is one hour ahead of UTC in winter and two in summer, so its midnight falls at 23:00 or
  // 22:00 UTC the day before. On a change day, midnight uses the offset in force before the
  // change, which happens later that night.
  const Case cases[] = {
      {"Europe/Madrid", ymd(2026, 1, 15), "2026-01-14 23:00:00"},
      {"Europe/Madrid", ymd(2026, 7, 1), "2026-06-30 22:00:00"},
      // Clocks go forward on the 29th of March: that day has 23 hours.
      {"Europe/Madrid", ymd(2026, 3, 29), "2026-03-28 23:00:00"},
      {"Europe/Madrid", ymd(2026, 3, 30), "2026-03-29 22:00:00"},
      // And back on the 25th of October: 25 hours.
      {"Europe/Madrid", ymd(2026, 10, 25), "2026-10-24 22:00:00"},
      {"Europe/Madrid", ymd(2026, 10, 26), "2026-10-25 23:00:00"},
      // Here the clock jumps from 00:00 to 01:00: the day starts at 01:00 local.
      {"America/Santiago", ymd(2025, 9, 7), "2025-09-07 04:00:00"},
      {"America/Bogota", ymd(2026, 3, 29), "2026-03-29 05:00:00"},
      {"UTC", ymd(2026, 3, 29), "2026-03-29 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + format_date(c.date));
    // A fresh LocalZone in each iteration sets TZ for that case and restores it before the next
    // one.
    LocalZone zone(c.zone);
    const UtcTime midnight = local_midnight_utc(c.date);
    EXPECT_EQ(format_utc_storage(midnight), std::string(c.midnight_utc) + ".000000");
    // Together with the next check this makes the result the first instant of the date: it maps to
    // the date, and one microsecond earlier maps to an earlier date. For Santiago that first
    // instant is 01:00 local.
    EXPECT_EQ(local_date(midnight), c.date);
    EXPECT_LT(local_date(midnight - 1us), c.date);
  }
}

}  // namespace
}  // namespace tikro::core
