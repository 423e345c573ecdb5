#pragma once
// Rounding and printing of money. Amounts are Decimals; the inputs may also
// arrive as integers, doubles (read from a database or a foreign record),
// text or nothing at all, which MoneyInput models.
//
// Conversion: null and empty text count as 0; integers and decimals are
// exact; a double goes through its shortest round-trip text (2.675 stays
// 2.675); any other text must be a decimal number. A text that is not one, or
// a double that is NaN or infinite, throws std::invalid_argument.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "backend/core/decimal.hpp"

namespace tikro::core {

// Stored scales: money at two decimals, quantities at three.
inline constexpr int kMoneyScale = 2;
inline constexpr int kQuantityScale = 3;

// Currencies without a minor unit; every other code has two decimals.
inline constexpr std::array<std::string_view, 2> ZERO_DECIMAL_CURRENCIES = {"COP", "CLP"};

class MoneyInput {
 public:
  MoneyInput() = default;  // null
  MoneyInput(std::nullptr_t) {}
  MoneyInput(std::nullopt_t) {}
  MoneyInput(const Decimal& value) : value_(value) {}
  MoneyInput(const std::optional<Decimal>& value) {
    if (value) value_ = *value;
  }
  template <typename Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
  MoneyInput(Integer value) : value_(Decimal::from_string(std::to_string(value))) {}
  MoneyInput(double value) : value_(value) {}
  MoneyInput(std::string_view text) : value_(std::string(text)) {}
  MoneyInput(const char* text) : value_(std::string(text)) {}
  MoneyInput(const std::string& text) : value_(text) {}
  MoneyInput(bool) = delete;

  // The value as a Decimal; null and empty text give 0 (scale 0).
  Decimal to_decimal() const;

 private:
  std::variant<std::monostate, Decimal, double, std::string> value_;
};

// The rounding rules of amounts and quantities, to `scale` decimals. Every
// rounding of money or quantities goes through one of these, so the rule is
// named where it is used.
//
// Halves away from zero (2.5 -> 3, -2.5 -> -3): the rule of every amount
// unless told otherwise. Where the product's rules say "half up" they mean
// this rule (the decimal libraries' ROUND_HALF_UP).
Decimal round_half_away_from_zero(const Decimal& value, int scale);
// Halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2): the
// automatic sale discount, the register's totals and shares, stock
// quantities, and the printing step of format_money.
Decimal round_half_even(const Decimal& value, int scale);

// 1 when the upper-cased code is in ZERO_DECIMAL_CURRENCIES, else 0.01.
Decimal currency_quantum(std::string_view currency);

// The value rounded to the quantum's scale, halves away from zero.
Decimal quantized_money(const MoneyInput& value, const Decimal& quantum = Decimal(1, 2));

// The value rounded to cents, halves away from zero; null and empty give 0.00.
Decimal decimal_money(const MoneyInput& value);

// "{CODE} {amount}": the value rounded to cents (halves away from zero),
// then printed with 0 decimals for COP and CLP and 2 for every other code,
// halves to even, a comma between thousands and a point as the decimal mark:
// "USD 1,234,567.89", "COP -1,500". An empty currency means "COP".
std::string format_money(const MoneyInput& value, std::string_view currency = {});

}  // namespace tikro::core
