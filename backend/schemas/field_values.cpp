/*
 * Implements the shared field builders and value formatters. money_field narrows a decimal rule to
 * the money column, record_date and optional_record_date read dates from checked records, and the
 * text helpers format values at the core money and quantity scales, giving JSON null for empty
 * optionals.
 */
#include "backend/schemas/field_values.hpp"

#include <stdexcept>
#include <utility>

#include "backend/core/money.hpp"

namespace tikro::schemas {

FieldRule money_field(std::string name) {
  return decimal_field(std::move(name)).max_digits(14).decimal_places(core::kMoneyScale);
}

// Throws logic_error rather than a validation error. A date_field rule has already accepted this
// text, so a failed parse here means the rule and core::parse_date disagree.
core::Date record_date(const Record& record, std::string_view name) {
  auto date = core::parse_date(record.string(name));
  if (!date) throw std::logic_error("a checked date field did not hold a date");
  return *date;
}

// An absent or null field gives nothing, so callers need no is_null check of their own.
std::optional<core::Date> optional_record_date(const Record& record, std::string_view name) {
  if (!record.has(name) || record.is_null(name)) return std::nullopt;
  return record_date(record, name);
}

std::string money_text(const core::Decimal& value) { return value.to_fixed(core::kMoneyScale); }

std::string quantity_text(const core::Decimal& value) { return value.to_fixed(core::kQuantityScale); }

nlohmann::json optional_money_text(const std::optional<core::Decimal>& value) {
  return value ? nlohmann::json(money_text(*value)) : nlohmann::json(nullptr);
}

nlohmann::json optional_time(const std::optional<core::UtcTime>& time) {
  return time ? nlohmann::json(core::format_iso(*time)) : nlohmann::json(nullptr);
}

nlohmann::json optional_date(const std::optional<core::Date>& date) {
  return date ? nlohmann::json(core::format_date(*date)) : nlohmann::json(nullptr);
}

}  // namespace tikro::schemas
