#pragma once
// Small shared pieces of the owner's figures and reports: exact sums read
// from SQL, percentages, local day counts and the store's currency.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/row.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

// SQL of an exact sum of a money column as integer cents (0 over no rows),
// the same on both engines: every stored amount has at most 2 decimals, so
// the rounding only removes the binary noise of a REAL read by SQLite.
std::string cents_sum_sql(std::string_view column);
// Likewise for a quantity column (3 decimals), as thousandths.
std::string milli_sum_sql(std::string_view column);

// The value of a column written by cents_sum_sql (scale 2) or milli_sum_sql (scale 3).
core::Decimal cents_value(const db::Row& row, db::ColumnRef column);
core::Decimal milli_value(const db::Row& row, db::ColumnRef column);

// part / whole × 100 to one decimal, halves to even; 0.0 when whole is 0.
core::Decimal percent_to_one_place(const core::Decimal& part, const core::Decimal& whole);
// value / count without rounding worth seeing (ten places, trailing zeros
// dropped); 0.00 when count is 0.
core::Decimal unrounded_average(const core::Decimal& value, std::int64_t count);
// A money figure rounded half-up to cents.
core::Decimal two_places(const core::Decimal& value);

// Days from local date `from` to `to` (negative when `to` is earlier).
std::int64_t days_between(core::Date from, core::Date to);
// The local wall-clock time stored for `date` at 00:00 (visits and similar
// columns hold local times in the UTC storage form).
core::UtcTime wall_clock_midnight(core::Date date);

// The store currency of the settings (Part of the system settings), "COP" by default.
std::string figures_currency(db::Session& session);

// A decimal as a JSON number.
nlohmann::json figure_number(const core::Decimal& value);
// An optional UTC time as ISO text, or null.
nlohmann::json iso_or_null(const std::optional<core::UtcTime>& time);

}  // namespace tikro::services
