#pragma once
// The arithmetic of a table account, without a store: time on a table, the
// usage fee, the amount of a consumption line and the number of the next
// table of a batch. Money is rounded half away from zero to the store's
// quantum (1 for COP and CLP, 0.01 otherwise).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"

namespace tikro::services {

inline constexpr std::string_view kBillingTime = "time";
inline constexpr std::string_view kBillingGame = "game";
inline constexpr std::string_view kBillingConsumption = "consumption";

// `value` rounded half away from zero to the quantum.
core::Decimal venue_amount(const core::Decimal& value, const core::Decimal& quantum);

// Seconds used on the current table: the stored seconds plus, while the
// clock runs, the whole seconds since `running_since` (none when the clock
// went back).
std::int64_t elapsed_seconds(std::int64_t stored_seconds, const std::optional<core::UtcTime>& running_since,
                             core::UtcTime now);

// Every started minute counts: 0 s is 0 minutes, 1 s is 1, 61 s are 2.
std::int64_t billed_minutes(std::int64_t seconds);

// The fee of a table: "time" bills rate per hour × billed minutes / 60,
// "game" bills rate × games, "consumption" nothing.
core::Decimal usage_fee(std::string_view billing, const core::Decimal& rate, std::int64_t seconds,
                        std::int64_t games, const core::Decimal& quantum);

// A consumption line's amount. The quantity is first taken to stock units
// (the sales engine's conversion). Open account: amount(quantity ×
// amount(unit price)); closed account: quantity × unit price at cents.
core::Decimal open_line_total(const core::Decimal& quantity, std::string_view unit, const core::Decimal& unit_price,
                              const core::Decimal& quantum);
core::Decimal closed_line_total(const core::Decimal& quantity, std::string_view unit, const core::Decimal& unit_price);

// The number after the highest of the names "Mesa " followed only by ASCII
// digits; 1 when there is none. Numbers too long to count are left out.
std::int64_t next_table_number(const std::vector<std::string>& names);

}  // namespace tikro::services
