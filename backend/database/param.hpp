#pragma once
// A value bound to a positional `?` placeholder. Every stored form of the
// product is produced here, once: booleans as 0/1, money and quantities as
// exact decimal text ("12.50"), UTC date-times as "YYYY-MM-DD HH:MM:SS.ffffff",
// dates as "YYYY-MM-DD", and absent values as NULL. Floating point cannot be
// bound, so a double can never reach a money column by accident.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"

namespace tikro::db {

// Raw bytes, bound and read as a BLOB (as opposed to text).
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

class Param {
 public:
  using Value = std::variant<std::monostate, std::int64_t, std::string, Blob>;

  Param() = default;
  Param(std::nullopt_t) {}
  Param(std::nullptr_t) {}
  template <std::integral T>
  Param(T v) {
    if constexpr (std::same_as<T, bool>) {
      value_ = std::int64_t{v ? 1 : 0};
    } else {
      value_ = static_cast<std::int64_t>(v);
    }
  }
  Param(std::string v) : value_(std::move(v)) {}
  Param(std::string_view v) : value_(std::string(v)) {}
  Param(const char* v) : value_(std::string(v)) {}
  Param(Blob v) : value_(std::move(v)) {}
  Param(const core::Decimal& v) : value_(v.to_string()) {}
  Param(core::UtcTime v) : value_(core::format_utc_storage(v)) {}
  Param(core::Date v) : value_(core::format_date(v)) {}
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) *this = Param(*v);
  }
  Param(float) = delete;
  Param(double) = delete;
  Param(long double) = delete;

  const Value& value() const noexcept { return value_; }
  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(value_); }

 private:
  Value value_;
};

using Params = std::vector<Param>;

}  // namespace tikro::db
