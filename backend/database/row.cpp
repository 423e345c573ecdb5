/*
 * Converts the stored values of a detached result row into the C++ types that callers ask for.
 * Each reader finds its column through index_of, by position or by a linear search of the shared
 * name list, and returns nullopt for NULL. It converts between storage classes where the value
 * allows it and otherwise throws kMisuse naming the column. The get_* readers wrap the optional_*
 * ones through required(), which turns a NULL into kMisuse as well.
 */
#include "backend/database/row.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "backend/database/database_error.hpp"

namespace tikro::db {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw DatabaseError(DatabaseErrorKind::kMisuse, what); }

std::string shortest_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  // The leading '+' is dropped because from_chars accepts only '-'. So "+7" reads as 7, while "+",
  // "", " 7" and "7.0" are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<StoredValue> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

bool Row::has_column(std::string_view name) const noexcept {
  // The scan is linear and names are compared exactly, so letter case matters.
  for (const auto& c : *columns_) {
    if (c == name) return true;
  }
  return false;
}

std::size_t Row::index_of(ColumnRef column) const {
  // An index is checked against values_ and a name is searched among columns_; when two columns
  // share a name, the first one wins.
  if (!column.by_name()) {
    if (column.index() >= values_.size()) refuse("column index out of range: " + std::to_string(column.index()));
    return column.index();
  }
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column.name()) return i;
  }
  refuse("no column named " + std::string(column.name()) + " in the result");
}

std::string Row::describe(ColumnRef column) const {
  return column.by_name() ? std::string(column.name()) : "#" + std::to_string(column.index());
}

// No bounds check is needed here, because index_of either returns a valid index or throws.
const StoredValue& Row::value(ColumnRef column) const { return values_[index_of(column)]; }

bool Row::is_null(ColumnRef column) const { return std::holds_alternative<std::monostate>(value(column)); }

std::optional<std::int64_t> Row::optional_int(ColumnRef column) const {
  const auto& v = value(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) {
    // Only a REAL that is exactly a whole number within range is an integer.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(*d);
    }
  } else if (auto t = std::get_if<std::string>(&v)) {
    // Text is accepted only as a whole integer, such as "42" or "-7". "42.0" and NUMERIC text with
    // a fraction reach the refusal below, as does a Blob.
    if (auto parsed = parse_integer_text(*t)) return parsed;
  }
  refuse("column " + describe(column) + " does not hold an integer");
}

std::optional<bool> Row::optional_bool(ColumnRef column) const {
  // Any nonzero integer is true, so 2 reads as true, while the text "t" is refused because it does
  // not parse as an integer.
  auto i = optional_int(column);
  if (!i) return std::nullopt;
  return *i != 0;
}

std::optional<std::string> Row::optional_text(ColumnRef column) const {
  const auto& v = value(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto t = std::get_if<std::string>(&v)) return *t;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) return shortest_text(*d);
  // Blob is the only alternative left at this point, so std::get cannot throw; its raw bytes are
  // returned as text.
  return std::get<Blob>(v).bytes;
}

std::optional<Blob> Row::optional_blob(ColumnRef column) const {
  const auto& v = value(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto b = std::get_if<Blob>(&v)) return *b;
  // Text converts to bytes, but integers and reals do not.
  if (auto t = std::get_if<std::string>(&v)) return Blob{*t};
  refuse("column " + describe(column) + " does not hold bytes");
}

std::optional<core::Decimal> Row::optional_decimal(ColumnRef column, int scale) const {
  const auto& v = value(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  std::optional<core::Decimal> exact;
  if (auto i = std::get_if<std::int64_t>(&v)) {
    exact = core::Decimal::from_int(*i);
  } else if (auto d = std::get_if<double>(&v)) {
    exact = core::Decimal::from_double(*d);
  } else if (auto t = std::get_if<std::string>(&v)) {
    exact = core::Decimal::parse(*t);
  }
  // A Blob, or text that Decimal::parse rejects, leaves exact empty and is refused.
  if (!exact) refuse("column " + describe(column) + " does not hold a decimal number");
  // Rounding is half-even at the requested scale: 2.345 at scale 2 gives 2.34, 2.355 gives 2.36,
  // and 2.5 gives 2.50.
  return exact->round_to_scale(scale, core::Rounding::HalfEven);
}

std::optional<core::UtcTime> Row::optional_datetime(ColumnRef column) const {
  const auto& v = value(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto t = std::get_if<std::string>(&v)) {
    // Only text is parsed. An integer or a real is refused, as is text that parse_utc_storage
    // rejects.
    if (auto time = core::parse_utc_storage(*t)) return time;
  }
  refuse("column " + describe(column) + " does not hold a date-time");
}

std::optional<core::Date> Row::optional_date(ColumnRef column) const {
  const auto& v = value(column);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto t = std::get_if<std::string>(&v)) {
    if (auto date = core::parse_date(*t)) return date;
  }
  refuse("column " + describe(column) + " does not hold a date");
}

namespace {
// The column's description is built only when it is NULL: reading a row must
// not pay for an error message it does not give.
template <class T, class Describe>
T required(std::optional<T> v, const Describe& describe) {
  if (!v) throw DatabaseError(DatabaseErrorKind::kMisuse, "column " + describe() + " is NULL");
  // The value is moved out of the optional, so a string or Blob is not copied a second time.
  return std::move(*v);
}
}  // namespace

std::int64_t Row::get_int(ColumnRef column) const {
  return required(optional_int(column), [&] { return describe(column); });
}
bool Row::get_bool(ColumnRef column) const {
  return required(optional_bool(column), [&] { return describe(column); });
}
std::string Row::get_text(ColumnRef column) const {
  return required(optional_text(column), [&] { return describe(column); });
}
Blob Row::get_blob(ColumnRef column) const {
  return required(optional_blob(column), [&] { return describe(column); });
}
core::Decimal Row::get_decimal(ColumnRef column, int scale) const {
  return required(optional_decimal(column, scale), [&] { return describe(column); });
}
core::UtcTime Row::get_datetime(ColumnRef column) const {
  return required(optional_datetime(column), [&] { return describe(column); });
}
core::Date Row::get_date(ColumnRef column) const {
  return required(optional_date(column), [&] { return describe(column); });
}

}  // namespace tikro::db
