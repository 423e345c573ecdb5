/*
 * Pure calculations for table accounts that take their inputs as arguments and never touch the
 * store. elapsed_seconds and billed_minutes feed usage_fee. venue_amount is the single rounding
 * step that the fee and open-line totals pass through. next_table_number scans existing names to
 * number a new batch of tables.
 */
#include "backend/services/venue_fees.hpp"

#include <algorithm>
#include <chrono>

#include "backend/core/money.hpp"
#include "backend/services/sales_service.hpp"

namespace tikro::services {

namespace {

constexpr std::string_view kNumberedTablePrefix = "Mesa ";
// Digits of a table number that still leave room for a batch after it.
constexpr std::size_t kMaxTableNumberDigits = 15;

}  // namespace

core::Decimal venue_amount(const core::Decimal& value, const core::Decimal& quantum) {
  return core::quantized_money(value, quantum);
}

std::int64_t elapsed_seconds(std::int64_t stored_seconds, const std::optional<core::UtcTime>& running_since,
                             core::UtcTime now) {
  if (!running_since) return stored_seconds;
  // Flooring drops partial seconds: 90.7 s counts as 90. If the clock moved back, the negative
  // difference is clamped to 0, so only the stored seconds remain.
  const auto running = std::chrono::floor<std::chrono::seconds>(now - *running_since).count();
  return stored_seconds + std::max<std::int64_t>(running, 0);
}

std::int64_t billed_minutes(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  // Ceiling division: 61 s gives (61 + 59) / 60 = 2, and 60 s gives 1.
  return (seconds + 59) / 60;
}

core::Decimal usage_fee(std::string_view billing, const core::Decimal& rate, std::int64_t seconds,
                        std::int64_t games, const core::Decimal& quantum) {
  // For example, rate 6000 per hour and 61 s give 2 billed minutes, 6000 × 2 / 60 = 200, which is
  // then rounded to the quantum.
  if (billing == kBillingTime) {
    // Truncating far below the quantum first cannot move a value across a
    // half, so the one rounding that counts is the last.
    const core::Decimal exact =
        (rate * core::Decimal::from_int(billed_minutes(seconds))).divide(core::Decimal::from_int(60), 12,
                                                                         core::Rounding::Down);
    return venue_amount(exact, quantum);
  }
  if (billing == kBillingGame) return venue_amount(rate * core::Decimal::from_int(games), quantum);
  // Any other billing text, "consumption" included, charges zero, rounded to the quantum.
  return venue_amount(core::Decimal(), quantum);
}

core::Decimal open_line_total(const core::Decimal& quantity, std::string_view unit, const core::Decimal& unit_price,
                              const core::Decimal& quantum) {
  const core::Decimal units = sale_quantity_to_inventory_quantity(quantity, unit);
  // The unit price is rounded before it is multiplied. With quantum 1, a price of 1500.4 becomes
  // 1500, and 3 units give 4500.
  return venue_amount(units * venue_amount(unit_price, quantum), quantum);
}

core::Decimal closed_line_total(const core::Decimal& quantity, std::string_view unit, const core::Decimal& unit_price) {
  const core::Decimal units = sale_quantity_to_inventory_quantity(quantity, unit);
  // Closed lines use the stored price unrounded and round only the product, half up to money scale
  // rather than to the store quantum.
  return (units * unit_price).round_to_scale(core::kMoneyScale, core::Rounding::HalfUp);
}

std::int64_t next_table_number(const std::vector<std::string>& names) {
  std::int64_t highest = 0;
  for (const std::string& name : names) {
    // The name must start with the prefix and have at least one character after it, so a bare
    // "Mesa " is skipped.
    if (name.size() <= kNumberedTablePrefix.size() || name.compare(0, kNumberedTablePrefix.size(), kNumberedTablePrefix) != 0) {
      continue;
    }
    std::string_view digits(name);
    digits.remove_prefix(kNumberedTablePrefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // Fifteen digits stay below 1e15, so the number, highest + 1 and the batch numbers after it
    // all fit in int64 without overflow.
    if (digits.size() > kMaxTableNumberDigits) continue;
    std::int64_t number = 0;
    for (char c : digits) number = number * 10 + (c - '0');
    highest = std::max(highest, number);
  }
  return highest + 1;
}

}  // namespace tikro::services
