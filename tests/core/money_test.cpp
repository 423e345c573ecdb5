/*
 * These tests cover the money helpers. currency_quantum picks the rounding step for a currency
 * code. quantized_money and decimal_money turn any MoneyInput (null, text, Decimal, optional
 * Decimal, integers or doubles) into a Decimal rounded to that step. format_money renders the
 * code, a space and a comma-grouped amount. Input that is not a plain decimal number makes all
 * three throw invalid_argument.
 */
#include "backend/core/money.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "tests/support/literals.hpp"

namespace tikro::core {
namespace {

using testing::d;

TEST(Money, CurrencyQuantum) {
  struct Case {
    const char* currency;
    const char* quantum;
  };
  // Only COP and CLP, in any letter case, have a step of 1. Every other code falls back to 0.01,
  // including unknown, empty and four-letter codes.
  const Case cases[] = {
      {"COP", "1"},    {"cop", "1"},    {"CLP", "1"},    {"cLp", "1"},    {"USD", "0.01"},
      {"MXN", "0.01"}, {"EUR", "0.01"}, {"PEN", "0.01"}, {"ARS", "0.01"}, {"XYZ", "0.01"},
      {"", "0.01"},    {"COPX", "0.01"},
  };
  for (const auto& c : cases) {
    // The scale is what rounding uses, so the exact text matters.
    EXPECT_EQ(currency_quantum(c.currency).to_string(), c.quantum) << c.currency;
  }
}

TEST(Money, QuantizedMoneyRoundsHalvesAwayFromZero) {
  struct Case {
    MoneyInput value;
    const char* quantum;
    const char* expected;
  };
  // Null, empty text and an empty optional all give zero at the quantum's scale ("0" or "0.00").
  // The double cases expect the decimal written in the source, so 2.675 gives 2.68 even though the
  // nearest double lies just below 2.675. "-0.001" gives "0.00" with no minus sign.
  const Case cases[] = {
      {nullptr, "1", "0"},
      {"", "1", "0"},
      {std::optional<Decimal>(), "0.01", "0.00"},
      {"1234.5", "1", "1235"},
      {d("-0.5"), "1", "-1"},
      {2.675, "0.01", "2.68"},
      {1.005, "0.01", "1.01"},
      {0.1 + 0.2, "0.01", "0.30"},
      {d("2.5"), "1", "3"},
      {d("-2.5"), "1", "-3"},
      {"0.125", "0.01", "0.13"},
      {"-0.125", "0.01", "-0.13"},
      {0, "0.01", "0.00"},
      {1500, "0.01", "1500.00"},
      {-7LL, "1", "-7"},
      {std::numeric_limits<unsigned long long>::max(), "1", "18446744073709551615"},
      {d("166.666"), "1", "167"},
      {"1e2", "0.01", "100.00"},
      {"-0.001", "0.01", "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(quantized_money(c.value, d(c.quantum)).to_string(), c.expected);
  }
  EXPECT_EQ(quantized_money("2.675").to_string(), "2.68");  // default quantum 0.01
}

TEST(Money, DecimalMoneyGivesCents) {
  struct Case {
    MoneyInput value;
    const char* expected;
  };
  // decimal_money rounds to 0.01 with halves going away from zero: -0.005 gives -0.01 and 12.345
  // gives 12.35.
  const Case cases[] = {
      {"", "0.00"},       {nullptr, "0.00"},     {"12.345", "12.35"},  {0, "0.00"},
      {"-12.345", "-12.35"}, {2.675, "2.68"},   {d("7"), "7.00"},     {"0.004", "0.00"},
      {-0.005, "-0.01"},  {12.0, "12.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_money(c.value).to_string(), c.expected);
  }
}

TEST(Money, TextThatIsNotADecimalNumberIsRaised) {
  // The refused inputs are a comma as decimal mark, surrounding spaces, NaN or Infinity as text,
  // underscores, a currency sign, and the double NaN and infinity.
  const MoneyInput refused[] = {
      "abc",  "12,5", " 12", "12 ", "NaN", "Infinity", "1_000", "$5",
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
  };
  for (const auto& value : refused) {
    EXPECT_THROW(quantized_money(value), std::invalid_argument);
    EXPECT_THROW(decimal_money(value), std::invalid_argument);
    EXPECT_THROW(format_money(value, "USD"), std::invalid_argument);
  }
}

TEST(Money, FormatMoney) {
  struct Case {
    MoneyInput value;
    const char* currency;
    const char* text;
  };
  // The code is uppercased, and an empty code means COP. Rounding happens before grouping, so
  // 999.995 becomes "1,000.00". For COP and CLP the expected halves go to the even whole number:
  // 1234.5 gives 1,234, 1235.5 gives 1,236, and -0.5 gives 0 with no sign. A cent half such as
  // 0.005 gives 0.01.
  const Case cases[] = {
      // The product's own examples.
      {1234567.891, "usd", "USD 1,234,567.89"},
      {nullptr, "", "COP 0"},
      {1234.5, "COP", "COP 1,234"},
      {1235.5, "CLP", "CLP 1,236"},
      {-1500, "COP", "COP -1,500"},
      {"0.005", "USD", "USD 0.01"},
      // The same values in their other forms.
      {"1234567.891", "USD", "USD 1,234,567.89"},
      {d("1234.50"), "cop", "COP 1,234"},
      {"", "", "COP 0"},
      // Grouping, negative amounts and other codes.
      {"999.995", "usd", "USD 1,000.00"},
      {100, "eur", "EUR 100.00"},
      {999, "COP", "COP 999"},
      {1000, "COP", "COP 1,000"},
      {"-1234567.5", "COP", "COP -1,234,568"},
      {"1234566.5", "COP", "COP 1,234,566"},
      {"-0.5", "COP", "COP 0"},
      {"-12.5", "PEN", "PEN -12.50"},
      {123456, "XYZ", "XYZ 123,456.00"},
      {"0.994", "USD", "USD 0.99"},
      {d("123456789012.34"), "MXN", "MXN 123,456,789,012.34"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_money(c.value, c.currency), c.text);
  }
  // With no code given, format_money uses COP, which has no decimals.
  EXPECT_EQ(format_money(5000), "COP 5,000");
}

}  // namespace
}  // namespace tikro::core
