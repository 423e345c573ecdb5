#pragma once
// Exact decimal numbers for money and quantities: a signed integer
// coefficient and a scale (the number of digits after the point), so the
// value is coefficient / 10^scale. A double never holds one of these values.
//
// Limits: at most 38 digits in the coefficient (|coefficient| < 10^38) and a
// scale from 0 to 38. Every operation is exact or rounds only where the caller
// names a Rounding; a result that does not fit throws std::overflow_error and
// never wraps. Division by zero throws std::domain_error.
//
// The scale is kept as written: "1.50" has scale 2 and prints as "1.50".
// Comparisons are by value: 1.0 == 1.00. Zero carries no sign.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::core {

enum class Rounding {
  HalfUp,    // ties away from zero: 2.5 -> 3, -2.5 -> -3
  HalfEven,  // ties to the even neighbour: 2.5 -> 2, 3.5 -> 4
  Down,      // toward zero (truncation)
  Up,        // away from zero
  Floor,     // toward negative infinity
  Ceiling,   // toward positive infinity
};

class Decimal {
 public:
  static constexpr int kMaxScale = 38;
  static constexpr int kMaxDigits = 38;

  // Zero at scale 0.
  Decimal() = default;
  // coefficient / 10^scale, e.g. Decimal(1, 2) is 0.01. Throws
  // std::invalid_argument when the scale is outside 0..kMaxScale.
  Decimal(std::int64_t coefficient, int scale);

  // Text of a decimal number, also a JSON number's own text: "12", "-0.50",
  // "+3", ".5", "1.", "1e3", "1.5E-2". Whitespace, "NaN", "Infinity" and
  // anything else are refused. An exponent is folded into the scale ("1e3"
  // is 1000 at scale 0, "1.5E-2" is 0.015 at scale 3). A value that cannot be
  // held exactly within the limits is refused; trailing zeros beyond the
  // limits are dropped first since that does not change the value.
  static std::optional<Decimal> parse(std::string_view text);
  // Like parse, but throws std::invalid_argument naming the text when it is
  // not a decimal number. For constants and for callers that raise.
  static Decimal from_string(std::string_view text);
  static Decimal from_int(std::int64_t value);
  // Through the shortest text that reads back as the same double (2.675 is
  // exactly 2.675). NaN, infinities and values beyond the limits give nullopt.
  static std::optional<Decimal> from_double(double value);

  Decimal operator-() const;
  Decimal operator+(const Decimal& other) const;  // scale: the larger of the two
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;  // scale: the sum of the two
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
  Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
  Decimal& operator*=(const Decimal& other) { return *this = *this * other; }

  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

  // this / by, rounded to `scale` digits after the point.
  Decimal divide(const Decimal& by, int scale, Rounding rounding) const;
  // Rounds (or extends with zeros) to the scale of `quantum`; only the
  // quantum's scale matters, as with the usual decimal quantize: 1 means
  // whole units, 0.01 cents.
  Decimal quantize(const Decimal& quantum, Rounding rounding) const;
  Decimal round_to_scale(int scale, Rounding rounding) const;
  // The same value with trailing zeros after the point removed (1.50 -> 1.5).
  Decimal normalized() const;

  // Exact text at the value's own scale, never with an exponent: "1.50", "-3", "0.000".
  std::string to_string() const;
  // Text at exactly `scale` digits after the point, rounded as asked.
  std::string to_fixed(int scale, Rounding rounding = Rounding::HalfUp) const;
  // Text without trailing zeros: "1.50" -> "1.5", "100" -> "100", "0.00" -> "0".
  std::string normalized_string() const;

  int scale() const { return scale_; }
  bool is_zero() const { return coefficient_ == 0; }
  int sign() const { return coefficient_ < 0 ? -1 : (coefficient_ > 0 ? 1 : 0); }
  bool is_integer() const;
  // The integer part (toward zero); throws std::overflow_error beyond int64.
  std::int64_t to_int64_truncated() const;

 private:
  Decimal(__int128 coefficient, int scale, bool /*checked*/);

  __int128 coefficient_ = 0;
  int scale_ = 0;
};

// For test failure messages and logs: the exact text.
std::ostream& operator<<(std::ostream& out, const Decimal& value);

}  // namespace tikro::core
