/*
 * Shared helpers for the owner's figures: SQL fragments sum money and quantity columns as rounded
 * integers, and readers scale those integers back into exact decimals. The remaining functions do
 * the decimal arithmetic the figures share (percentages, averages, cent rounding, day counts),
 * read the store currency and build JSON values.
 */
#include "backend/services/business_figures_values.hpp"

#include "backend/core/decimal_json.hpp"
#include "backend/core/money.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {

std::string cents_sum_sql(std::string_view column) {
  // Example: a REAL read back as 19.989999… becomes 1999 cents after round(×100). COALESCE turns
  // the NULL of a SUM over no rows into 0.
  return "COALESCE(SUM(CAST(round((" + std::string(column) + ") * 100) AS BIGINT)), 0)";
}

std::string milli_sum_sql(std::string_view column) {
  return "COALESCE(SUM(CAST(round((" + std::string(column) + ") * 1000) AS BIGINT)), 0)";
}

namespace {

// A whole number (a SUM of BIGINT: an INTEGER on SQLite, a NUMERIC on
// PostgreSQL) scaled down by 10^scale.
core::Decimal scaled_integer(const db::Row& row, db::ColumnRef column, int scale) {
  const core::Decimal whole = row.get_decimal(column, 0);
  // Example: a cents sum of 1999 read with scale 2 gives 19.99, and a milli sum of 2500 read with
  // scale 3 gives 2.500.
  return core::Decimal::from_string(whole.to_string()) * core::Decimal(1, scale);
}

}  // namespace

core::Decimal cents_value(const db::Row& row, db::ColumnRef column) { return scaled_integer(row, column, 2); }
core::Decimal milli_value(const db::Row& row, db::ColumnRef column) { return scaled_integer(row, column, 3); }

core::Decimal percent_to_one_place(const core::Decimal& part, const core::Decimal& whole) {
  if (whole == core::Decimal()) return core::Decimal(0, 1);
  // Example: part 1 and whole 3 give 100/3, or 33.3. Part 1 and whole 16 give 6.25, which the
  // half-even rule makes 6.2.
  return (part * core::Decimal::from_int(100)).divide(whole, 1, core::Rounding::HalfEven);
}

core::Decimal unrounded_average(const core::Decimal& value, std::int64_t count) {
  if (count == 0) return core::Decimal(0, 2);
  const core::Decimal average =
      value.divide(core::Decimal::from_int(count), 10, core::Rounding::HalfEven).normalized();
  // Example: 10/4 normalizes to 2.5 and is padded to 2.50, 10/2 becomes 5.00, and 10/3 keeps
  // 3.3333333333.
  return average.scale() < 2 ? average.round_to_scale(2, core::Rounding::HalfEven) : average;
}

core::Decimal two_places(const core::Decimal& value) { return core::round_half_away_from_zero(value, 2); }

std::int64_t days_between(core::Date from, core::Date to) {
  // The difference of the two day-precision time points counts whole calendar days, so no time
  // zone or clock time enters the result.
  return (std::chrono::sys_days(to) - std::chrono::sys_days(from)).count();
}

// The date's midnight is stored as if it were UTC, with no zone conversion, matching columns that
// hold local wall-clock times.
core::UtcTime wall_clock_midnight(core::Date date) { return core::UtcTime(std::chrono::sys_days(date)); }

std::string figures_currency(db::Session& session) { return SystemSettingsService(session).store_currency(); }

nlohmann::json figure_number(const core::Decimal& value) { return core::json_number(value); }

nlohmann::json iso_or_null(const std::optional<core::UtcTime>& time) {
  return time ? nlohmann::json(core::format_iso(*time)) : nlohmann::json();
}

}  // namespace tikro::services
