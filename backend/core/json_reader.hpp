#pragma once
// Reading JSON from outside without losing digits. nlohmann::json keeps a
// number with a fraction or an exponent only as a double ("0.1" would not be
// 0.1), so this reader takes each such number's own text from the SAX
// interface (number_float receives it) and stores it as a marked decimal
// (core/decimal_json.hpp: json_number, decimal_from_json, dump_json). A
// number beyond the Decimal's limits stays a double, as nlohmann reads it;
// readers of decimals then refuse it. Integers stay integers.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tikro::core {

// Nesting deeper than this is refused while parsing, so no later recursive
// walk of an outside document can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

class JsonSyntaxError : public std::runtime_error {
 public:
  // `position` is the 0-based character (code point) index where reading failed.
  JsonSyntaxError(std::size_t position, std::string message)
      : std::runtime_error(std::move(message)), position_(position) {}
  std::size_t position() const noexcept { return position_; }

 private:
  std::size_t position_;
};

// Throws JsonSyntaxError for text that is not one JSON value (invalid UTF-8
// included) or that nests deeper than kMaxJsonDepth.
nlohmann::json parse_json_exact(std::string_view text);

}  // namespace tikro::core
