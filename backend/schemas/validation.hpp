#pragma once
// Request records: declared once as a RecordSchema (fields with a type,
// required or optional with a default, nullable or not, and constraints),
// checked against JSON input, yielding a Record of normalised values or the
// list of problems in the standard 422 form the screen application reads:
//
//   {"detail": [{"type": "missing", "loc": ["body", "username"],
//                "msg": "Field required", "input": {...}}, ...]}
//
// One entry per problem, in field order, extra fields after. Types are
// lax as that format's framework is: an integer field takes 5, 5.0, "5" and
// true; a decimal field takes 1, 0.1 and "0.1"; a string field takes only a
// string. Decimals are read from the JSON number's own text (see
// backend/core/json_reader.hpp), never through a double. String lengths count
// Unicode code points; patterns must match the whole text (ECMAScript syntax).
//
// Example:
//   const RecordSchema kLoginRequest{"LoginRequest", {
//       string_field("username").trim().min_length(1).max_length(50),
//       string_field("password"),
//       bool_field("remember").optional(false),
//   }, RecordOptions{.forbid_extra = true}};
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/decimal.hpp"

namespace tikro::schemas {

enum class FieldType { String, Int, Bool, Decimal, Date, DateTime, Object, Array, Enum, Any };

class RecordSchema;

class FieldRule {
 public:
  FieldRule(std::string name, FieldType type);

  // May be absent; then the field takes `default_value` (null when not given).
  FieldRule& optional(nlohmann::json default_value = nullptr);
  // An explicit null is accepted and kept as null.
  FieldRule& nullable();
  // Strings and enums: leading and trailing whitespace is removed before checks.
  FieldRule& trim();
  // Strings: code points; arrays: items.
  FieldRule& min_length(std::size_t length);
  FieldRule& max_length(std::size_t length);
  // Strings: the whole text must match.
  FieldRule& pattern(std::string regex);
  // Integers and decimals; the bound is decimal text ("0", "0.01").
  FieldRule& ge(std::string_view bound);
  FieldRule& gt(std::string_view bound);
  FieldRule& le(std::string_view bound);
  FieldRule& lt(std::string_view bound);
  // Decimals: digits in total and after the point, trailing zeros not counted.
  FieldRule& max_digits(int digits);
  FieldRule& decimal_places(int places);
  // Objects: the nested record (without it any JSON object is taken).
  FieldRule& record(std::shared_ptr<const RecordSchema> schema);

  const std::string& name() const { return name_; }
  FieldType type() const { return type_; }
  bool required() const { return required_; }
  const nlohmann::json& default_value() const { return default_; }
  // The JSON Schema (2020-12) of the values the field takes in their plain
  // form: numbers and decimal texts for decimals, whole numbers for integers.
  nlohmann::json json_schema() const;

 private:
  friend class RecordSchema;
  friend struct FieldChecker;
  friend FieldRule array_field(std::string name, FieldRule item);
  friend FieldRule enum_field(std::string name, std::vector<std::string> values);

  std::string name_;
  FieldType type_;
  bool required_ = true;
  bool nullable_ = false;
  nlohmann::json default_;
  bool trim_ = false;
  std::optional<std::size_t> min_length_, max_length_;
  std::optional<std::string> pattern_text_;
  // The compiled pattern (a std::regex, kept out of this header).
  struct Pattern;
  std::shared_ptr<const Pattern> pattern_;
  std::optional<core::Decimal> ge_, gt_, le_, lt_;
  std::optional<int> max_digits_, decimal_places_;
  std::vector<std::string> enum_values_;
  std::shared_ptr<const RecordSchema> record_;
  std::shared_ptr<const FieldRule> item_;
};

FieldRule string_field(std::string name);
FieldRule int_field(std::string name);
FieldRule bool_field(std::string name);
FieldRule decimal_field(std::string name);
FieldRule date_field(std::string name);      // "YYYY-MM-DD"
FieldRule datetime_field(std::string name);  // ISO 8601 date and time, optional zone
FieldRule object_field(std::string name);
FieldRule array_field(std::string name, FieldRule item);  // the item's name is unused
FieldRule enum_field(std::string name, std::vector<std::string> values);
FieldRule any_field(std::string name);

struct RecordOptions {
  bool forbid_extra = false;      // unknown fields are extra_forbidden problems
  bool strip_whitespace = false;  // every string field trims
};

class RecordSchema {
 public:
  RecordSchema(std::string name, std::vector<FieldRule> fields, RecordOptions options = {});

  const std::string& name() const { return name_; }
  const std::vector<FieldRule>& fields() const { return fields_; }
  const RecordOptions& options() const { return options_; }
  // The JSON Schema (2020-12) of the record as an object.
  nlohmann::json json_schema() const;

 private:
  std::string name_;
  std::vector<FieldRule> fields_;
  RecordOptions options_;
};

struct ValidationIssue {
  std::string type;
  nlohmann::json loc;  // array: "body"/"query"/"path", then names and indexes
  std::string msg;
  nlohmann::json input;
  nlohmann::json ctx;  // null when the problem has no context

  nlohmann::json to_json() const;
};

// A checked record. Every declared field has a value: the normalised input,
// or its default when absent. Integers are int64, decimals exact, dates
// "YYYY-MM-DD", date-times ISO text "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]".
// Reading a field that was not declared, or as the wrong type, is a
// programming error (std::logic_error).
class Record {
 public:
  Record() = default;

  // Whether the input carried the field at all (null included): PATCH bodies
  // tell "leave as is" (absent) from "clear" (null).
  bool has(std::string_view name) const;
  bool is_null(std::string_view name) const;

  std::string string(std::string_view name) const;
  std::optional<std::string> optional_string(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  std::optional<std::int64_t> optional_integer(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<bool> optional_boolean(std::string_view name) const;
  core::Decimal decimal(std::string_view name) const;
  std::optional<core::Decimal> optional_decimal(std::string_view name) const;
  const Record& record(std::string_view name) const;  // a nested record field
  const std::vector<Record>& records(std::string_view name) const;  // an array of records
  // The normalised value as JSON (decimals marked, see core/decimal_json.hpp).
  const nlohmann::json& value(std::string_view name) const;
  // All values as one JSON object.
  const nlohmann::json& values() const { return values_; }

 private:
  friend struct FieldChecker;  // builds records (see validation.cpp)

  const nlohmann::json& declared(std::string_view name) const;

  nlohmann::json values_ = nlohmann::json::object();
  std::vector<std::string> sent_;
  std::map<std::string, Record, std::less<>> children_;
  std::map<std::string, std::vector<Record>, std::less<>> child_lists_;
};

// Thrown when a request fails its records; answered 422.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(std::vector<ValidationIssue> issues);
  const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }
  // {"detail": [...]}
  nlohmann::json to_json() const;

 private:
  std::vector<ValidationIssue> issues_;
};

// Checks `input` against the record. `loc` is the location of the input
// itself (e.g. ["body"]); problems are appended to `issues` and nullopt is
// returned when there are any. `top_level` selects the problem for a
// non-object input: model_attributes_type for a whole body, model_type for a
// nested record.
std::optional<Record> check_record(const RecordSchema& schema, const nlohmann::json& input,
                                   const nlohmann::json& loc, bool top_level,
                                   std::vector<ValidationIssue>& issues);

// A request body: `content_type` is the request's Content-Type header (empty
// when absent). Empty body: "missing" at ["body"] when required, else nullopt.
// A JSON content type (or none) is parsed exactly (json_invalid at
// ["body", position] on a syntax error); any other content type is checked as
// text, which is not an object. Problems are appended to `issues`.
std::optional<Record> check_body(const RecordSchema& schema, std::string_view body,
                                 std::string_view content_type, bool required,
                                 std::vector<ValidationIssue>& issues);

// Query or path parameters, given as texts (the last value of a repeated
// query parameter counts); `source` is "query" or "path".
std::optional<Record> check_parameters(const RecordSchema& schema,
                                       const std::map<std::string, std::string, std::less<>>& values,
                                       std::string_view source, std::vector<ValidationIssue>& issues);

}  // namespace tikro::schemas
