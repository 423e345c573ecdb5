/*
 * Holds exact decimal numbers as a 128-bit signed coefficient and a scale, and gives them
 * arithmetic, rounding, comparison and text forms. Sums, rounding and comparison work in 128-bit
 * integers against a table of powers of ten. Products and quotients can need more, so they go
 * through a 256-bit unsigned helper (Wide) and are then checked against the 38-digit bound. Every
 * result is built through the private checked constructor, which throws instead of wrapping.
 * Rounding decisions in division and rescaling share one rule function, fed the quotient's parity
 * and the remainder's size against half the divisor.
 */
#include "backend/core/decimal.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <ostream>
#include <stdexcept>

namespace tikro::core {
namespace {

using Int = __int128;
using UInt = unsigned __int128;

// Computed at compile time; only indexes 0 to 38 are read here, since scales and digit counts stay
// within 38.
constexpr std::array<UInt, 40> make_powers_of_ten() {
  std::array<UInt, 40> powers{};
  UInt value = 1;
  for (auto& power : powers) {
    power = value;
    value *= 10;
  }
  return powers;
}
// kPow10[n] is 10^n, so a scale change of n multiplies or divides by kPow10[n].
constexpr auto kPow10 = make_powers_of_ten();
// Every coefficient's magnitude stays below this bound (38 digits).
constexpr UInt kCoefficientLimit = kPow10[Decimal::kMaxDigits];

// Negating in unsigned arithmetic keeps the negation defined for every Int value.
UInt magnitude(Int value) { return value < 0 ? UInt(0) - UInt(value) : UInt(value); }

[[noreturn]] void throw_out_of_range() { throw std::overflow_error("decimal result out of range"); }

// Scales from 0 to 38 are valid, so the powers table is never indexed past its end.
void check_scale(int scale) {
  if (scale < 0 || scale > Decimal::kMaxScale) throw std::invalid_argument("decimal scale out of range");
}

// coefficient * 10^(to - from) for to >= from; throws when it leaves the limits.
Int rescale_up(Int coefficient, int from, int to) {
  Int result = 0;
  // Example: 1.5 (coefficient 15, scale 1) widened to scale 3 becomes 1500.
  if (__builtin_mul_overflow(coefficient, Int(kPow10[to - from]), &result) ||
      magnitude(result) >= kCoefficientLimit) {
    throw_out_of_range();
  }
  return result;
}

// The text of coefficient / 10^scale, then `zeros` more zeros after the
// point; written in one buffer (lists print thousands of these).
std::string decimal_text(Int coefficient, int scale, int zeros) {
  // 38 digits are enough for any coefficient, so the buffer has room to spare; digits are written
  // backwards from its end.
  char digits[48];
  char* const end = digits + sizeof digits;
  char* begin = end;
  UInt value = magnitude(coefficient);
  // Uses slow 128-bit division only while the value exceeds 64 bits, then cheaper 64-bit division
  // for the rest.
  while (value > UInt(UINT64_MAX)) {
    *--begin = char('0' + int(value % 10));
    value /= 10;
  }
  std::uint64_t rest = std::uint64_t(value);
  do {
    *--begin = char('0' + int(rest % 10));
    rest /= 10;
  } while (rest != 0);
  const std::size_t count = std::size_t(end - begin);
  const std::size_t fraction = std::size_t(scale);
  std::string text;
  text.reserve(count + fraction + std::size_t(zeros) + 3);
  if (coefficient < 0) text += '-';
  // Examples: 12345 at scale 2 gives "123.45"; -5 at scale 3 gives "-0.005", padding zeros after
  // "0." until the digits reach the scale.
  if (fraction == 0) {
    text.append(begin, count);
  } else if (count <= fraction) {
    text += "0.";
    text.append(fraction - count, '0');
    text.append(begin, count);
  } else {
    text.append(begin, count - fraction);
    text += '.';
    text.append(end - fraction, fraction);
  }
  // Extra zeros come from to_fixed widening; a whole number gains a point first, so 7 with two
  // zeros gives "7.00".
  if (zeros > 0) {
    if (fraction == 0) text += '.';
    text.append(std::size_t(zeros), '0');
  }
  return text;
}

// Whether a quotient moves one unit away from zero. `half` compares the
// remainder with half the divisor (-1 below, 0 exactly half, 1 above).
bool rounds_away(Rounding rounding, bool negative, bool odd, int half, bool inexact) {
  // An exact quotient never moves. Example: 2.5 to whole units under HalfEven has half 0 and an
  // even quotient 2, so it stays 2.
  if (!inexact) return false;
  switch (rounding) {
    case Rounding::HalfUp: return half >= 0;
    case Rounding::HalfEven: return half > 0 || (half == 0 && odd);
    case Rounding::Down: return false;
    case Rounding::Up: return true;
    case Rounding::Floor: return negative;
    case Rounding::Ceiling: return !negative;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

// Unsigned 256-bit integer, enough for a 38-digit coefficient times 10^38 and
// for the exact product of two coefficients. Four limbs, least significant first.
struct Wide {
  // Value is the sum of limb[i] * 2^(64 i).
  std::array<std::uint64_t, 4> limb{};

  static Wide from(UInt value) {
    Wide wide;
    wide.limb[0] = std::uint64_t(value);
    wide.limb[1] = std::uint64_t(value >> 64);
    return wide;
  }
  bool fits_coefficient() const {
    // True when the value fits a coefficient: the two upper limbs are zero and the low 128 bits
    // stay below 10^38.
    return limb[2] == 0 && limb[3] == 0 && low() < kCoefficientLimit;
  }
  UInt low() const { return (UInt(limb[1]) << 64) | limb[0]; }
  bool is_zero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  bool bit(int index) const { return (limb[index / 64] >> (index % 64)) & 1U; }

  // Multiplies by a 64-bit factor; false when the result needs more than 256 bits.
  bool multiply(std::uint64_t factor) {
    UInt carry = 0;
    for (auto& part : limb) {
      // Each 64 by 64 bit product plus carry fits in 128 bits; the high half carries into the next
      // limb.
      const UInt product = UInt(part) * factor + carry;
      part = std::uint64_t(product);
      carry = product >> 64;
    }
    return carry == 0;
  }
  bool multiply_by_power_of_ten(int exponent) {
    while (exponent > 0) {
      // 10^19 is the largest power of ten that fits in 64 bits, so larger exponents are applied in
      // steps of at most 19.
      const int step = exponent < 19 ? exponent : 19;
      if (!multiply(std::uint64_t(kPow10[step]))) return false;
      exponent -= step;
    }
    return true;
  }
  // Divides in place by a 64-bit divisor and returns the remainder.
  std::uint64_t divide(std::uint64_t divisor) {
    // Works from the most significant limb down; the remainder stays below the divisor, so each
    // 128-bit partial quotient fits in one limb.
    UInt remainder = 0;
    for (int i = 3; i >= 0; --i) {
      const UInt current = (remainder << 64) | limb[i];
      limb[i] = std::uint64_t(current / divisor);
      remainder = current % divisor;
    }
    return std::uint64_t(remainder);
  }
  void shift_left_one() {
    for (int i = 3; i > 0; --i) limb[i] = (limb[i] << 1) | (limb[i - 1] >> 63);
    limb[0] <<= 1;
  }
  void subtract(const Wide& other) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      // An underflowing limb wraps, which sets the high bits of the 128-bit difference and borrows
      // one from the next limb.
      const UInt difference = UInt(limb[i]) - other.limb[i] - borrow;
      limb[i] = std::uint64_t(difference);
      borrow = (difference >> 64) != 0 ? 1 : 0;
    }
  }
  void add_one() {
    for (auto& part : limb) {
      // Stops at the first limb that does not wrap to zero.
      if (++part != 0) break;
    }
  }
  friend int compare(const Wide& a, const Wide& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
  }
};

// Builds the full 256-bit product of two 128-bit magnitudes from four 64-bit products, so no digit
// of the exact product is lost.
Wide multiply_full(UInt a, UInt b) {
  const std::uint64_t a_parts[2] = {std::uint64_t(a), std::uint64_t(a >> 64)};
  const std::uint64_t b_parts[2] = {std::uint64_t(b), std::uint64_t(b >> 64)};
  Wide result;
  for (int i = 0; i < 2; ++i) {
    UInt carry = 0;
    for (int j = 0; j < 2; ++j) {
      const UInt cell = UInt(a_parts[i]) * b_parts[j] + result.limb[i + j] + carry;
      result.limb[i + j] = std::uint64_t(cell);
      carry = cell >> 64;
    }
    // Passes any carry left from the inner loop on to the higher limbs.
    for (int k = i + 2; carry != 0 && k < 4; ++k) {
      const UInt cell = UInt(result.limb[k]) + carry;
      result.limb[k] = std::uint64_t(cell);
      carry = cell >> 64;
    }
  }
  return result;
}

// Schoolbook binary long division; the divisor stays below 2^255 here, so
// the running remainder never loses its top bit.
void long_divide(const Wide& numerator, const Wide& divisor, Wide& quotient, Wide& remainder) {
  quotient = Wide{};
  remainder = Wide{};
  // Brings down one numerator bit at a time from the top and subtracts the divisor whenever the
  // remainder reaches it, setting that quotient bit.
  for (int i = 255; i >= 0; --i) {
    remainder.shift_left_one();
    if (numerator.bit(i)) remainder.limb[0] |= 1U;
    if (compare(remainder, divisor) >= 0) {
      remainder.subtract(divisor);
      quotient.limb[i / 64] |= std::uint64_t(1) << (i % 64);
    }
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// An int64 coefficient is always below 10^38, so only the scale needs checking.
Decimal::Decimal(std::int64_t coefficient, int scale) : coefficient_(coefficient), scale_(scale) {
  check_scale(scale);
}

// Used for every computed result: a coefficient at or above 10^38 or a bad scale throws
// overflow_error.
Decimal::Decimal(__int128 coefficient, int scale, bool) : coefficient_(coefficient), scale_(scale) {
  if (magnitude(coefficient) >= kCoefficientLimit || scale < 0 || scale > kMaxScale) {
    throw_out_of_range();
  }
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Significant digits (leading zeros dropped) and how many digits were after the point.
  std::string digits;
  std::size_t mantissa_digits = 0;
  std::int64_t fraction_digits = 0;
  // mantissa_digits counts every digit, leading zeros included, so "0" and "0.0" count as numbers
  // although `digits` stays empty.
  auto take_digits = [&](bool fraction) {
    for (; i < n && is_digit(text[i]); ++i) {
      if (!(digits.empty() && text[i] == '0')) digits.push_back(text[i]);
      ++mantissa_digits;
      if (fraction) ++fraction_digits;
    }
  };
  take_digits(false);
  if (i < n && text[i] == '.') {
    ++i;
    take_digits(true);
  }
  // Refuses text without any digit, such as "", "-" or ".".
  if (mantissa_digits == 0) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    const std::size_t start = i;
    for (; i < n && is_digit(text[i]); ++i) {
      // Saturate: any exponent this large is out of range for a non-zero value.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    // An 'e' with no digits after it is refused.
    if (i == start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // value = digits * 10^power
  std::int64_t power = exponent - fraction_digits;
  // Zero keeps its written scale, capped at 38: "0.000" is zero at scale 3 and "0e5" is zero at
  // scale 0.
  if (digits.empty()) {
    const std::int64_t scale = power >= 0 ? 0 : (-power > kMaxScale ? kMaxScale : -power);
    return Decimal(Int(0), int(scale), true);
  }
  // Example: "1." followed by forty zeros has power -40; two trailing zeros are dropped, giving 1
  // at scale 38.
  while ((digits.size() > std::size_t(kMaxDigits) || -power > kMaxScale) && power < 0 &&
         digits.back() == '0') {
    digits.pop_back();
    ++power;
  }
  // Example: "1.5E-2" gives digits "15" and power -3, so coefficient 15 at scale 3; "1e3" gives
  // power 3, checked as 1 + 3 digits.
  if (power >= 0) {
    if (std::int64_t(digits.size()) + power > kMaxDigits) return std::nullopt;
  } else if (digits.size() > std::size_t(kMaxDigits) || -power > kMaxScale) {
    return std::nullopt;
  }
  Int coefficient = 0;
  for (char c : digits) coefficient = coefficient * 10 + (c - '0');
  int scale = 0;
  if (power >= 0) {
    coefficient *= Int(kPow10[power]);
  } else {
    scale = int(-power);
  }
  return Decimal(negative ? -coefficient : coefficient, scale, true);
}

// from_string throws invalid_argument when parse refuses the text.
Decimal Decimal::from_string(std::string_view text) {
  auto value = parse(text);
  if (!value) throw std::invalid_argument("not a decimal number");
  return *value;
}

Decimal Decimal::from_int(std::int64_t value) { return Decimal(Int(value), 0, true); }

// to_chars without a precision writes the shortest text that reads back as the same double,
// possibly with an exponent that parse folds in.
std::optional<Decimal> Decimal::from_double(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return std::nullopt;
  return parse(std::string_view(buffer, std::size_t(result.ptr - buffer)));
}

Decimal Decimal::operator-() const { return Decimal(-coefficient_, scale_, true); }

Decimal Decimal::operator+(const Decimal& other) const {
  // Both operands are widened to the larger scale first: 1.5 + 0.25 becomes 150 + 25 at scale 2,
  // giving 1.75.
  const int scale = scale_ > other.scale_ ? scale_ : other.scale_;
  Int sum = 0;
  if (__builtin_add_overflow(rescale_up(coefficient_, scale_, scale),
                             rescale_up(other.coefficient_, other.scale_, scale), &sum)) {
    throw_out_of_range();
  }
  return Decimal(sum, scale, true);
}

Decimal Decimal::operator-(const Decimal& other) const { return *this + (-other); }

Decimal Decimal::operator*(const Decimal& other) const {
  // The product of magnitudes is exact in 256 bits; the sign is applied at the end.
  Wide product = multiply_full(magnitude(coefficient_), magnitude(other.coefficient_));
  int scale = scale_ + other.scale_;
  // The exact product may carry trailing zeros that push it past the limits.
  while ((scale > kMaxScale || !product.fits_coefficient()) && scale > 0) {
    Wide reduced = product;
    if (reduced.divide(10) != 0) break;
    product = reduced;
    --scale;
  }
  if (scale > kMaxScale || !product.fits_coefficient()) throw_out_of_range();
  const Int result = Int(product.low());
  return Decimal(sign() * other.sign() < 0 ? -result : result, scale, true);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // Different signs decide the order at once; zero has sign 0 and sits between.
  if (a.sign() != b.sign()) return a.sign() <=> b.sign();
  // Compare magnitudes by whole part, then by the fractions at a common scale,
  // so no alignment can overflow.
  const UInt ma = magnitude(a.coefficient_), mb = magnitude(b.coefficient_);
  // Whole parts are compared first: 1.0 and 1.00 both have whole part 1 and zero fractions, so
  // they compare equal.
  const UInt whole_a = ma / kPow10[a.scale_], whole_b = mb / kPow10[b.scale_];
  std::strong_ordering order = whole_a <=> whole_b;
  if (order == 0) {
    const int common = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    const UInt fraction_a = (ma % kPow10[a.scale_]) * kPow10[common - a.scale_];
    const UInt fraction_b = (mb % kPow10[b.scale_]) * kPow10[common - b.scale_];
    order = fraction_a <=> fraction_b;
  }
  // For negative values a larger magnitude is the smaller number, so the order is reversed.
  if (a.sign() < 0) return 0 <=> order;
  return order;
}

Decimal Decimal::divide(const Decimal& by, int scale, Rounding rounding) const {
  if (by.is_zero()) throw std::domain_error("decimal division by zero");
  check_scale(scale);
  // quotient * 10^-scale = (a / 10^sa) / (b / 10^sb)
  //   => quotient = a * 10^(sb + scale - sa) / b
  Wide numerator = Wide::from(magnitude(coefficient_));
  Wide divisor = Wide::from(magnitude(by.coefficient_));
  // Example: 1 / 3 at scale 2 gives power 2, so 100 / 3 is 33 remainder 1; twice the remainder is
  // 2 < 3, so HalfUp keeps 0.33.
  const int power = by.scale_ + scale - scale_;
  if (power >= 0) {
    if (!numerator.multiply_by_power_of_ten(power)) throw_out_of_range();
  } else {
    // A negative power scales the divisor instead of dividing the numerator, keeping the
    // arithmetic in integers.
    divisor.multiply_by_power_of_ten(-power);  // at most 10^38 * 10^38: fits
  }
  Wide quotient, remainder;
  long_divide(numerator, divisor, quotient, remainder);
  // Twice the remainder compared with the divisor tells below, exactly at or above half, without a
  // fractional value.
  Wide twice_remainder = remainder;
  twice_remainder.shift_left_one();
  const bool negative = sign() * by.sign() < 0;
  if (rounds_away(rounding, negative, quotient.bit(0), compare(twice_remainder, divisor),
                  !remainder.is_zero())) {
    quotient.add_one();
  }
  if (!quotient.fits_coefficient()) throw_out_of_range();
  const Int result = Int(quotient.low());
  return Decimal(negative ? -result : result, scale, true);
}

Decimal Decimal::quantize(const Decimal& quantum, Rounding rounding) const {
  return round_to_scale(quantum.scale_, rounding);
}

Decimal Decimal::round_to_scale(int scale, Rounding rounding) const {
  check_scale(scale);
  // A larger or equal scale only appends zeros, which rescale_up checks against the limit.
  if (scale >= scale_) return Decimal(rescale_up(coefficient_, scale_, scale), scale, true);
  const UInt divisor = kPow10[scale_ - scale];
  const UInt value = magnitude(coefficient_);
  UInt quotient = value / divisor;
  const UInt remainder = value % divisor;
  const UInt twice = remainder * 2;  // below 2 * 10^38: fits
  // Example: 2.675 to scale 2 divides 2675 by 10, giving 267 remainder 5; twice 5 equals 10, so
  // half is 0 and both HalfUp and HalfEven give 2.68.
  const int half = twice < divisor ? -1 : (twice == divisor ? 0 : 1);
  if (rounds_away(rounding, coefficient_ < 0, (quotient & 1) != 0, half, remainder != 0)) ++quotient;
  // A carry can only reach 10^(38 - dropped digits): always within the limit.
  return Decimal(coefficient_ < 0 ? -Int(quotient) : Int(quotient), scale, true);
}

Decimal Decimal::normalized() const {
  Int coefficient = coefficient_;
  int scale = scale_;
  // Zero loses all its scale: 0.000 becomes 0 at scale 0.
  while (scale > 0 && coefficient % 10 == 0) {
    coefficient /= 10;
    --scale;
  }
  return Decimal(coefficient, scale, true);
}

std::string Decimal::to_string() const { return decimal_text(coefficient_, scale_, 0); }

std::string Decimal::to_fixed(int scale, Rounding rounding) const {
  if (scale < 0) throw std::invalid_argument("decimal scale out of range");
  // A narrower scale rounds first; a wider one is printed straight from the coefficient.
  if (scale < scale_) return round_to_scale(scale, rounding).to_string();
  // Widening only appends zeros, which needs no room in the coefficient.
  return decimal_text(coefficient_, scale_, scale - scale_);
}

std::string Decimal::normalized_string() const { return normalized().to_string(); }

// True when no non-zero digit sits after the point: 3.00 is an integer, 3.01 is not.
bool Decimal::is_integer() const { return coefficient_ % Int(kPow10[scale_]) == 0; }

std::int64_t Decimal::to_int64_truncated() const {
  // Integer division truncates toward zero, so -2.7 gives -2.
  const Int whole = coefficient_ / Int(kPow10[scale_]);
  if (whole > Int(INT64_MAX) || whole < Int(INT64_MIN)) {
    throw std::overflow_error("decimal out of the integer range");
  }
  return std::int64_t(whole);
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) { return out << value.to_string(); }

}  // namespace tikro::core
