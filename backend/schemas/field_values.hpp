#pragma once
// Conversions every record file needs: checked fields to our types, and our
// values to the JSON of an answer (null for a missing value). Money is text
// with two decimals, quantities text with three, dates "YYYY-MM-DD", times
// ISO text.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/schemas/validation.hpp"

namespace tikro::schemas {

// A decimal field that fits a money column: 14 digits, 2 of them decimals.
FieldRule money_field(std::string name);

// A checked date field; a missing or null one as nothing.
core::Date record_date(const Record& record, std::string_view name);
std::optional<core::Date> optional_record_date(const Record& record, std::string_view name);

std::string money_text(const core::Decimal& value);
std::string quantity_text(const core::Decimal& value);
nlohmann::json optional_money_text(const std::optional<core::Decimal>& value);
nlohmann::json optional_time(const std::optional<core::UtcTime>& time);
nlohmann::json optional_date(const std::optional<core::Date>& date);

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace tikro::schemas
