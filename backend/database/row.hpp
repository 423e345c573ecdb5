#pragma once
// One result row, detached from the statement that produced it. Columns are
// reached by index or by name (the name given by the SELECT, e.g. an alias).
// Readers are null-aware: `get_*` refuses a NULL with a DatabaseError, the
// `optional_*` variants give std::nullopt. A value of the wrong kind (text
// that is not a number, a blob read as an integer, ...) is refused as well.
//
// Decimals: a NUMERIC column may come back as INTEGER, REAL or TEXT. A REAL is
// read through its shortest round-trip text (2.675 stays 2.675), never
// through arithmetic, and every decimal is then rounded half-even to the
// column's scale, so 2.5 read at scale 2 is "2.50".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/param.hpp"

namespace tikro::db {

// What the engine handed back, by storage class. REAL is kept as the engine
// gave it; readers that need exact values convert it through its shortest
// round-trip text, never through arithmetic.
using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// A column by position or by name.
class ColumnRef {
 public:
  ColumnRef(int index) : index_(static_cast<std::size_t>(index)), by_name_(false) {}
  ColumnRef(std::size_t index) : index_(index), by_name_(false) {}
  ColumnRef(const char* name) : name_(name), by_name_(true) {}
  ColumnRef(std::string_view name) : name_(name), by_name_(true) {}
  ColumnRef(const std::string& name) : name_(name), by_name_(true) {}

  bool by_name() const noexcept { return by_name_; }
  std::size_t index() const noexcept { return index_; }
  std::string_view name() const noexcept { return name_; }

 private:
  std::size_t index_ = 0;
  std::string_view name_;
  bool by_name_;
};

class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<StoredValue> values);

  std::size_t size() const noexcept { return values_.size(); }
  const std::vector<std::string>& column_names() const noexcept { return *columns_; }
  bool has_column(std::string_view name) const noexcept;
  const StoredValue& value(ColumnRef column) const;

  bool is_null(ColumnRef column) const;

  std::int64_t get_int(ColumnRef column) const;
  bool get_bool(ColumnRef column) const;
  std::string get_text(ColumnRef column) const;
  Blob get_blob(ColumnRef column) const;
  core::Decimal get_decimal(ColumnRef column, int scale) const;
  core::UtcTime get_datetime(ColumnRef column) const;  // "YYYY-MM-DD HH:MM:SS[.ffffff]", UTC
  core::Date get_date(ColumnRef column) const;         // "YYYY-MM-DD"

  std::optional<std::int64_t> optional_int(ColumnRef column) const;
  std::optional<bool> optional_bool(ColumnRef column) const;
  std::optional<std::string> optional_text(ColumnRef column) const;
  std::optional<Blob> optional_blob(ColumnRef column) const;
  std::optional<core::Decimal> optional_decimal(ColumnRef column, int scale) const;
  std::optional<core::UtcTime> optional_datetime(ColumnRef column) const;
  std::optional<core::Date> optional_date(ColumnRef column) const;

  // For a connection that reads row after row into one Row: the values, to
  // be overwritten in place so that their storage is reused.
  std::vector<StoredValue>& values_for_reuse() noexcept { return values_; }

 private:
  std::size_t index_of(ColumnRef column) const;
  std::string describe(ColumnRef column) const;

  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<StoredValue> values_;
};

}  // namespace tikro::db
