/*
 * Converts MoneyInput values to Decimals, applies the named rounding rules, and formats amounts
 * with their currency code and grouped thousands. format_money first rounds to cents half away
 * from zero through decimal_money, then prints at the currency's number of decimals with halves to
 * even.
 */
#include "backend/core/money.hpp"

#include <algorithm>
#include <stdexcept>

#include "backend/core/ascii.hpp"

namespace tikro::core {
namespace {

bool is_zero_decimal_currency(std::string_view upper_code) {
  return std::find(ZERO_DECIMAL_CURRENCIES.begin(), ZERO_DECIMAL_CURRENCIES.end(), upper_code) !=
         ZERO_DECIMAL_CURRENCIES.end();
}

// "-1234567.89" -> "-1,234,567.89"
std::string group_thousands(const std::string& plain) {
  // The sign stays in front and only integer digits are grouped; a comma goes before each digit
  // whose distance to the point is a multiple of three, so in "1234.5" it falls before "234", and
  // the fraction is copied unchanged.
  const std::size_t digits_start = plain[0] == '-' ? 1 : 0;
  const std::size_t point = plain.find('.');
  const std::size_t digits_end = point == std::string::npos ? plain.size() : point;
  std::string grouped = plain.substr(0, digits_start);
  for (std::size_t i = digits_start; i < digits_end; ++i) {
    if (i > digits_start && (digits_end - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(plain[i]);
  }
  grouped.append(plain, digits_end);
  return grouped;
}

}  // namespace

Decimal MoneyInput::to_decimal() const {
  struct Convert {
    // Null and empty text both give the default Decimal, which the header states is 0 at scale 0.
    Decimal operator()(std::monostate) const { return Decimal(); }
    Decimal operator()(const Decimal& value) const { return value; }
    Decimal operator()(double value) const {
      const auto converted = Decimal::from_double(value);
      if (!converted) throw std::invalid_argument("not a finite decimal amount");
      return *converted;
    }
    Decimal operator()(const std::string& text) const {
      return text.empty() ? Decimal() : Decimal::from_string(text);
    }
  };
  return std::visit(Convert{}, value_);
}

Decimal round_half_away_from_zero(const Decimal& value, int scale) {
  return value.round_to_scale(scale, Rounding::HalfUp);
}

Decimal round_half_even(const Decimal& value, int scale) { return value.round_to_scale(scale, Rounding::HalfEven); }

Decimal currency_quantum(std::string_view currency) {
  return is_zero_decimal_currency(ascii_upper(currency)) ? Decimal(1, 0) : Decimal(1, 2);
}

Decimal quantized_money(const MoneyInput& value, const Decimal& quantum) {
  return value.to_decimal().quantize(quantum, Rounding::HalfUp);
}

Decimal decimal_money(const MoneyInput& value) { return quantized_money(value, Decimal(1, 2)); }

std::string format_money(const MoneyInput& value, std::string_view currency) {
  const Decimal amount = decimal_money(value);
  const std::string code = currency.empty() ? std::string("COP") : ascii_upper(currency);
  // Example: 1234.567 with "usd" rounds to 1234.57 and prints "USD 1,234.57"; 1500.5 with COP
  // becomes 1500.50, and half-even to 0 decimals prints "COP 1,500".
  const int decimals = is_zero_decimal_currency(code) ? 0 : 2;
  return code + " " + group_thousands(amount.to_fixed(decimals, Rounding::HalfEven));
}

}  // namespace tikro::core
