/*
 * Tests Decimal, an exact decimal number with at most 38 digits and a scale of 0 to 38 fraction
 * digits, which keeps both its value and its written scale. Parsing, conversion from double,
 * arithmetic, comparison, rounding in six modes, division and text output are each checked against
 * hand-worked results. Every operation whose exact result does not fit must throw
 * std::overflow_error instead of wrapping, and bad scales or zero divisors throw their own
 * exceptions.
 */
#include "backend/core/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/literals.hpp"

namespace tikro::core {
namespace {

using testing::d;

// The largest 38-digit integer, at the top of the range.
const std::string kMax38 = std::string(38, '9');

TEST(Decimal, ParseKeepsTheWrittenScale) {
  struct Case {
    const char* text;
    std::string exact;
    int scale;
  };
  // The scale is the number of fraction digits after applying the exponent: "1.5E-2" has 1 plus 2,
  // giving 3, and "2.50e1" has 2 minus 1, giving 1. A positive exponent on an integer gives scale
  // 0, so "1e3" becomes 1000. Leading zeros and a plus sign are dropped, and "-0" reads as 0. The
  // digit limit also drops extra trailing zeros: forty-two zeros after "1." are cut to 37.
  const Case cases[] = {
      {"12", "12", 0},
      {"-0.50", "-0.50", 2},
      {"+3", "3", 0},
      {"1e3", "1000", 0},
      {"1E+2", "100", 0},
      {"1.5E-2", "0.015", 3},
      {"2.50e1", "25.0", 1},
      {".5", "0.5", 1},
      {"1.", "1", 0},
      {"-0", "0", 0},
      {"0.000", "0.000", 3},
      {"000123.4500", "123.4500", 4},
      {"0e-50", "0." + std::string(38, '0'), 38},
      {kMax38.c_str(), kMax38, 0},
      {"-0.00000000000000000000000000000000000001", "-0.00000000000000000000000000000000000001", 38},
      // Trailing zeros beyond the limits are dropped; the value is unchanged.
      {"1.000000000000000000000000000000000000000000", "1." + std::string(37, '0'), 37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = Decimal::parse(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->to_string(), c.exact);
    EXPECT_EQ(value->scale(), c.scale);
    // The exact text reads back as the same value and scale.
    EXPECT_EQ(Decimal::parse(value->to_string())->to_string(), c.exact);
  }
}

TEST(Decimal, ParseRefusesWhatIsNotAnExactDecimal) {
  // Refused: whitespace, non-ASCII digits, group separators, hex, NaN and infinity in any
  // spelling, an exponent with no digits or with a fraction, and anything past the limits. "1e-39"
  // needs scale 39, "1e38" needs 39 digits, kMax38 plus one digit has 39 digits, and the last
  // entry has a 1 in the 39th decimal place.
  const std::vector<std::string> refused = {
      "",         "+",         "-",          ".",        "e3",       "1e",      "1e+",
      " 1",       "1 ",        "\t1",        "NaN",      "nan",      "Infinity", "-Infinity",
      "inf",      "1,5",       "1_000",      "0x10",     "1.2.3",    "--1",     "+-1",
      "1e3.5",    "1..2",      "１",         "1e-39",    "1e38",     "1e999999999999999999999",
      kMax38 + "9", "0." + std::string(38, '0') + "1",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(Decimal::parse(text).has_value()) << "accepted: '" << text << "'";
  }
  // from_string is the throwing counterpart of parse.
  EXPECT_THROW(Decimal::from_string("abc"), std::invalid_argument);
}

TEST(Decimal, FromDoubleUsesTheShortestRoundTripText) {
  struct Case {
    double value;
    const char* exact;
  };
  // from_double takes the shortest text that reads back as the same double, so 2.675 stays
  // "2.675". 0.1 + 0.2 is a different double from 0.3 and keeps 17 digits. 1e21 and 1e-7 are
  // written out in full, and negative zero becomes plain 0.
  const Case cases[] = {
      {2.675, "2.675"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1.5, "-1.5"},
      {1234567.891, "1234567.891"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "0"},
      {12.0, "12"},
  };
  for (const auto& c : cases) {
    const auto value = Decimal::from_double(c.value);
    ASSERT_TRUE(value.has_value()) << c.exact;
    EXPECT_EQ(value->to_string(), c.exact);
  }
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(Decimal::from_double(-std::numeric_limits<double>::infinity()).has_value());
  // The smallest positive double needs far more than 38 fraction digits, and 1e300 far more than
  // 38 digits.
  EXPECT_FALSE(Decimal::from_double(5e-324).has_value());  // beyond 38 decimals
  EXPECT_FALSE(Decimal::from_double(1e300).has_value());   // beyond 38 digits
}

TEST(Decimal, ArithmeticIsExact) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* exact;
  };
  // Addition and subtraction keep the larger scale, so 1.50 + 2 gives 3.50. Multiplication adds
  // the scales, so -2.5 * 0.4 has scale 2 and gives -1.00. The 20-digit by 19-digit product is
  // exact at 38 digits, and 99999999999999999999999999999999999998 + 1 reaches kMax38 exactly.
  const Case cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"1.50", '+', "2", "3.50"},
      {"-1.25", '+', "1.25", "0.00"},
      {"1", '-', "1.000", "0.000"},
      {"0.3", '-', "0.1", "0.2"},
      {"-2.5", '*', "0.4", "-1.00"},
      {"0.001", '*', "1000", "1.000"},
      {"-3", '*', "-0.5", "1.5"},
      {"99999999999999.99", '*', "1000.000", "99999999999999990.00000"},
      {"12345678901234567890", '*', "1234567890123456789", "15241578753238836750190519987501905210"},
      {"99999999999999999999999999999999999998", '+', "1", kMax38.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    const Decimal a = d(c.a), b = d(c.b);
    const Decimal result = c.op == '+' ? a + b : c.op == '-' ? a - b : a * b;
    EXPECT_EQ(result.to_string(), c.exact);
  }
  // Summing 0.1 ten times gives exactly 1, which binary floating point does not.
  EXPECT_EQ(d("0.1") + d("0.2"), d("0.3"));
  Decimal running = Decimal::from_int(0);
  for (int i = 0; i < 10; ++i) running += d("0.1");
  EXPECT_EQ(running, Decimal::from_int(1));
  EXPECT_EQ((-d("1.50")).to_string(), "-1.50");
  // Negating zero leaves no minus sign.
  EXPECT_EQ((-d("0")).to_string(), "0");
}

TEST(Decimal, ComparesByValueAcrossScales) {
  EXPECT_EQ(d("1.0"), d("1.00"));
  EXPECT_EQ(d("0"), d("-0.000"));
  EXPECT_NE(d("1.01"), d("1.1"));
  EXPECT_LT(d("-0.5"), d("0.25"));
  EXPECT_LT(d("-1"), d("-0.999999"));
  // The left value is 10^-38 at scale 38 and the right is 10^-37 at scale 37.
  EXPECT_LT(d("0.00000000000000000000000000000000000001"), d("0.0000000000000000000000000000000000001"));
  // Alignment of these two would overflow; the comparison must not.
  EXPECT_GT(d(kMax38.c_str()), d("0.5"));
  EXPECT_LT(-d(kMax38.c_str()), d("-0.5"));
  // 1 plus 10^-37 uses all 38 digits and still compares above 1.
  EXPECT_GT(d("1.0000000000000000000000000000000000001"), d("1"));

  std::vector<Decimal> values = {d("2.5"), d("-1"), d("0.10"), d("-1.5"), d("0.1"), d("10")};
  // std::sort orders by operator<, so values of different scales are placed by value.
  std::sort(values.begin(), values.end());
  std::vector<std::string> texts;
  for (const auto& v : values) texts.push_back(v.to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"-1.5", "-1", "0.10", "0.1", "2.5", "10"}));
}

TEST(Decimal, RoundToScaleInEveryMode) {
  struct Case {
    const char* value;
    int scale;
    // HalfUp, HalfEven, Down, Up, Floor, Ceiling
    const char* expected[6];
  };
  // Each row gives the result for each mode in the order of the order array. HalfUp sends ties
  // away from zero, HalfEven sends them to the even digit (2.5 gives 2, 3.5 gives 4), Down goes
  // toward zero, Up away from zero, Floor toward minus infinity and Ceiling toward plus infinity.
  // 0.12500001 lies above the tie, so both half modes give 0.13. Rounding to a larger scale, as
  // 1.5 to 3, only adds zeros.
  const Case cases[] = {
      {"2.5", 0, {"3", "2", "2", "3", "2", "3"}},
      {"-2.5", 0, {"-3", "-2", "-2", "-3", "-3", "-2"}},
      {"3.5", 0, {"4", "4", "3", "4", "3", "4"}},
      {"2.4", 0, {"2", "2", "2", "3", "2", "3"}},
      {"2.6", 0, {"3", "3", "2", "3", "2", "3"}},
      {"-2.6", 0, {"-3", "-3", "-2", "-3", "-3", "-2"}},
      {"0.125", 2, {"0.13", "0.12", "0.12", "0.13", "0.12", "0.13"}},
      {"-0.125", 2, {"-0.13", "-0.12", "-0.12", "-0.13", "-0.13", "-0.12"}},
      {"0.135", 2, {"0.14", "0.14", "0.13", "0.14", "0.13", "0.14"}},
      {"9.995", 2, {"10.00", "10.00", "9.99", "10.00", "9.99", "10.00"}},
      {"1234.5", 0, {"1235", "1234", "1234", "1235", "1234", "1235"}},
      {"0.12500001", 2, {"0.13", "0.13", "0.12", "0.13", "0.12", "0.13"}},
      {"2.00", 0, {"2", "2", "2", "2", "2", "2"}},
      // A tiny negative rounds to zero, which carries no minus sign.
      {"-0.001", 2, {"0.00", "0.00", "0.00", "-0.01", "-0.01", "0.00"}},
      {"1.5", 3, {"1.500", "1.500", "1.500", "1.500", "1.500", "1.500"}},
  };
  const Rounding order[] = {Rounding::HalfUp, Rounding::HalfEven, Rounding::Down,
                            Rounding::Up,     Rounding::Floor,    Rounding::Ceiling};
  for (const auto& c : cases) {
    for (int m = 0; m < 6; ++m) {
      SCOPED_TRACE(std::string(c.value) + " mode " + std::to_string(m));
      const Decimal rounded = d(c.value).round_to_scale(c.scale, order[m]);
      EXPECT_EQ(rounded.to_string(), c.expected[m]);
      EXPECT_EQ(rounded.scale(), c.scale);
    }
  }
}

TEST(Decimal, QuantizeTakesOnlyTheQuantumsScale) {
  // quantize takes only the quantum's scale and does not round to multiples of it: with 0.05 the
  // result 7.12 is not a multiple of 0.05.
  EXPECT_EQ(d("1234.5").quantize(d("1"), Rounding::HalfUp).to_string(), "1235");
  EXPECT_EQ(d("2.675").quantize(d("0.01"), Rounding::HalfUp).to_string(), "2.68");
  EXPECT_EQ(d("7").quantize(d("0.01"), Rounding::HalfUp).to_string(), "7.00");
  EXPECT_EQ(d("7.126").quantize(d("0.05"), Rounding::Down).to_string(), "7.12");
}

TEST(Decimal, DivideRoundsAsAsked) {
  struct Case {
    const char* a;
    const char* b;
    int scale;
    Rounding rounding;
    std::string expected;
  };
  // The quotient is cut at the asked scale and the remainder decides the rounding. 1/8 is exactly
  // 0.125, a tie: HalfEven gives 0.12 and HalfUp 0.13. -2/3 gives -0.66 under Down and -0.67 under
  // Floor. The divisor's scale counts too: 100 / 0.03 is 3333.33. 10^-38 divided by 10^38 - 1
  // rounds to zero under HalfUp and to the smallest step under Up.
  const Case cases[] = {
      {"1", "3", 2, Rounding::HalfUp, "0.33"},
      {"2", "3", 2, Rounding::HalfUp, "0.67"},
      {"-2", "3", 2, Rounding::Down, "-0.66"},
      {"-2", "3", 2, Rounding::Floor, "-0.67"},
      {"2", "-3", 2, Rounding::Ceiling, "-0.66"},
      {"10000", "3", 0, Rounding::Down, "3333"},
      {"10000", "60", 0, Rounding::HalfUp, "167"},
      {"10000", "60", 2, Rounding::HalfUp, "166.67"},
      {"1", "8", 2, Rounding::HalfEven, "0.12"},
      {"1", "8", 2, Rounding::HalfUp, "0.13"},
      {"-1", "8", 2, Rounding::HalfUp, "-0.13"},
      {"3", "8", 2, Rounding::HalfEven, "0.38"},
      {"100", "0.03", 2, Rounding::HalfUp, "3333.33"},
      {"0.5", "0.25", 0, Rounding::HalfUp, "2"},
      {"7.50", "2.5", 0, Rounding::HalfUp, "3"},
      {"1", "3", 38, Rounding::Down, "0." + std::string(38, '3')},
      {"2", "3", 38, Rounding::HalfUp, "0." + std::string(37, '6') + "7"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678", 10,
       Rounding::HalfUp, "1.0000000000"},
      {"0.00000000000000000000000000000000000001", "99999999999999999999999999999999999999", 38,
       Rounding::HalfUp, "0." + std::string(38, '0')},
      {"0.00000000000000000000000000000000000001", "99999999999999999999999999999999999999", 38,
       Rounding::Up, "0." + std::string(37, '0') + "1"},
      {"0", "7", 3, Rounding::HalfUp, "0.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(d(c.a).divide(d(c.b), c.scale, c.rounding).to_string(), c.expected);
  }
  // A zero divisor of any scale throws std::domain_error, and a scale above 38 throws
  // std::invalid_argument.
  EXPECT_THROW(d("1").divide(d("0.00"), 2, Rounding::HalfUp), std::domain_error);
  EXPECT_THROW(d("1").divide(d("3"), 39, Rounding::HalfUp), std::invalid_argument);
}

TEST(Decimal, ResultsThatDoNotFitThrowInsteadOfWrapping) {
  const Decimal max = d(kMax38.c_str());
  EXPECT_THROW(max + d("1"), std::overflow_error);
  EXPECT_THROW(-max - d("1"), std::overflow_error);
  EXPECT_THROW(max + d("0.1"), std::overflow_error);  // would need 39 digits
  // 10^19 squared is 10^38, which needs 39 digits.
  EXPECT_THROW(d("10000000000000000000") * d("10000000000000000000"), std::overflow_error);
  EXPECT_THROW(max * max, std::overflow_error);
  // Two scale-20 factors give a product of scale 40, beyond the 38-digit limit.
  EXPECT_THROW(d("0.00000000000000000001") * d("0.00000000000000000001"), std::overflow_error);
  // Adding one fraction digit to 38 integer digits would need 39 digits.
  EXPECT_THROW(max.round_to_scale(1, Rounding::HalfUp), std::overflow_error);
  // Dividing by 0.1 multiplies by ten, past the 38-digit range.
  EXPECT_THROW(max.divide(d("0.1"), 0, Rounding::HalfUp), std::overflow_error);
  EXPECT_THROW(max.divide(d("0.00000000000000000000000000000000000001"), 38, Rounding::HalfUp),
               std::overflow_error);
  // Rounding down to fewer digits always leaves room for the carry.
  EXPECT_EQ(d("9999999999999999999999999999999999999.5").round_to_scale(0, Rounding::HalfUp).to_string(),
            "1" + std::string(37, '0'));
  // The constructor takes an unscaled integer and a scale, and the scale must lie between 0 and
  // 38.
  EXPECT_THROW(Decimal(1, 39), std::invalid_argument);
  EXPECT_THROW(Decimal(1, -1), std::invalid_argument);
  // 9223372036854775808 is one more than the largest std::int64_t.
  EXPECT_THROW(d("9223372036854775808").to_int64_truncated(), std::overflow_error);
  // A product whose exact digits end in zeros still fits once they are dropped.
  const Decimal one = d("1.0000000000000000000000000");
  // The square of a value with scale 25 has scale 50 at first, but it ends in zeros that can be
  // dropped, so it fits and equals 1.
  EXPECT_EQ(one * one, Decimal::from_int(1));
  // Rounding to the value's own scale returns it unchanged and cannot overflow.
  EXPECT_EQ(max.round_to_scale(0, Rounding::HalfUp), max);
}

TEST(Decimal, TextForms) {
  struct Case {
    const char* value;
    std::string normalized;
    int fixed_scale;
    Rounding rounding;
    std::string fixed;
  };
  // normalized_string drops trailing fraction zeros and a bare point. to_fixed rounds or pads to
  // the given scale with the given mode, and "-0.010" rounded to one place becomes zero with no
  // minus sign.
  const Case cases[] = {
      {"1.50", "1.5", 3, Rounding::HalfUp, "1.500"},
      {"100", "100", 2, Rounding::HalfUp, "100.00"},
      {"0.00", "0", 0, Rounding::HalfUp, "0"},
      {"-0.010", "-0.01", 1, Rounding::HalfUp, "0.0"},
      {"10.0", "10", 0, Rounding::HalfUp, "10"},
      {"2.5", "2.5", 0, Rounding::HalfEven, "2"},
      {"-2.5", "-2.5", 0, Rounding::HalfUp, "-3"},
      {"1234567.891", "1234567.891", 2, Rounding::HalfUp, "1234567.89"},
      {kMax38.c_str(), kMax38, 2, Rounding::HalfUp, kMax38 + ".00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(d(c.value).normalized_string(), c.normalized);
    EXPECT_EQ(d(c.value).to_fixed(c.fixed_scale, c.rounding), c.fixed);
  }
  EXPECT_EQ(d("1.50").normalized().scale(), 1);
  // Decimal(150, 2) is 150 times 10^-2.
  EXPECT_EQ(Decimal(150, 2).to_string(), "1.50");
  EXPECT_EQ(Decimal(-5, 3).to_string(), "-0.005");
}

TEST(Decimal, SignsAndIntegers) {
  struct Case {
    const char* value;
    int sign;
    bool is_integer;
    std::int64_t truncated;
  };
  // Truncation goes toward zero: -12.9 gives -12, and -0.5 gives 0 while its sign is still -1.
  // INT64_MIN itself converts, and 1e3 counts as an integer.
  const Case cases[] = {
      {"0.00", 0, true, 0},       {"-12.9", -1, false, -12}, {"12.9", 1, false, 12},
      {"5.000", 1, true, 5},      {"-0.5", -1, false, 0},    {"-9223372036854775808", -1, true, INT64_MIN},
      {"1e3", 1, true, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Decimal value = d(c.value);
    EXPECT_EQ(value.sign(), c.sign);
    EXPECT_EQ(value.is_zero(), c.sign == 0);
    EXPECT_EQ(value.is_integer(), c.is_integer);
    EXPECT_EQ(value.to_int64_truncated(), c.truncated);
  }
}

}  // namespace
}  // namespace tikro::core
