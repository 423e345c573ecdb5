/*
 * Validates request bodies and query or path parameters against RecordSchemas, which are lists of
 * FieldRules built with chained setters. check_body parses the body and hands it to check_record.
 * check_record and check_parameters walk the schema's fields in order: absent optional fields get
 * their default, and present values go through FieldChecker::check to a checker for each type.
 * These checkers convert loosely (for example "7.00" to 7, or "yes" to true) and add a
 * ValidationIssue with a type, a location path, a message, the input and a context. A Record is
 * returned only when its check added no issue. Its accessors then read fields by name.
 */
#include "backend/schemas/validation.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <limits>
#include <regex>

#include "backend/core/ascii.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/core/json_reader.hpp"
#include "backend/core/utf8.hpp"
#include "backend/schemas/date_text.hpp"

namespace tikro::schemas {

// The compiled pattern of FieldRule::pattern.
struct FieldRule::Pattern {
  // The regex is compiled once in FieldRule::pattern and shared through a shared_ptr by every copy
  // of the rule.
  std::regex regex;
};

namespace {

using nlohmann::json;

// Returns a copy with the key appended: ["body"] with "items" gives ["body","items"], and then
// index 2 gives ["body","items",2].
json loc_with(const json& loc, const json& key) {
  json out = loc;
  out.push_back(key);
  return out;
}

// A null ctx is left out of the issue's JSON by ValidationIssue::to_json.
void add_issue(std::vector<ValidationIssue>& issues, std::string type, json loc, std::string msg, json input,
               json ctx = nullptr) {
  issues.push_back(ValidationIssue{std::move(type), std::move(loc), std::move(msg), std::move(input), std::move(ctx)});
}

// plural(1, "character") gives "1 character". plural(0, ...) and plural(3, ...) take the s.
std::string plural(std::size_t n, std::string_view word) {
  std::string out = std::to_string(n) + " " + std::string(word);
  if (n != 1) out += 's';
  return out;
}

std::string strip(std::string_view text) { return core::strip_whitespace(text); }

// Integer text as the lax rules take it: optional sign, digits, and an
// optional fraction of zeros ("5", "-12", "7.00").
enum class IntText { Ok, NotInteger, TooBig };
// On Ok the result is written to value. On NotInteger or TooBig, value is left unchanged. "7." and
// "7.00" give 7. "7.5", ".5", "+", "" and "1e3" are NotInteger.
IntText read_int_text(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::string_view digits = text.substr(digits_start, i - digits_start);
  // A sign with no digits after it, or text starting with the point, is not an integer.
  if (digits.empty()) return IntText::NotInteger;
  if (i < text.size()) {
    if (text[i] != '.') return IntText::NotInteger;
    ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Only zeros may follow the point, up to the end of the text.
    if (i != text.size()) return IntText::NotInteger;
  }
  // Accumulate negatively so that the smallest int64 fits.
  std::int64_t acc = 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    int d = c - '0';
    // This tests acc*10 - d >= kMin without overflowing. Division truncates toward zero, which
    // rounds the negative quotient up. Example: with acc = -922337203685477580, d = 8 gives a
    // bound equal to acc and reaches exactly kMin, while d = 9 gives the bound
    // -922337203685477579, so it is TooBig.
    if (acc < (kMin + d) / 10) return IntText::TooBig;
    acc = acc * 10 - d;
  }
  if (!negative) {
    // "9223372036854775808" accumulates to exactly kMin, but the positive value does not fit, so
    // it is TooBig. With a leading '-', the same digits are kept as kMin.
    if (acc == kMin) return IntText::TooBig;
    acc = -acc;
  }
  value = acc;
  return IntText::Ok;
}

// The decimal's digits in total and after the point, trailing zeros dropped.
std::pair<int, int> digit_counts(const core::Decimal& value) {
  // The sign is dropped before counting. For a normalized text of "12.34", whole is "12" and the
  // result is {4, 2}.
  std::string text = value.normalized_string();
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  auto point = text.find('.');
  std::string whole = point == std::string::npos ? text : text.substr(0, point);
  int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  // A lone whole part of "0" counts as no digits, so "0.05" gives {2, 2} rather than {3, 2}.
  int whole_digits = whole == "0" ? 0 : static_cast<int>(whole.size());
  // Zero itself counts as one digit with no decimals.
  if (whole_digits + decimals == 0) return {1, 0};
  return {whole_digits + decimals, decimals};
}

bool is_json_media_type(std::string_view content_type) {
  // Only the part before ';' counts, trimmed and lower-cased. So "Application/JSON; charset=utf-8"
  // is JSON, "application/problem+json" passes by its +json suffix, and "text/json" does not.
  std::string media = core::ascii_lower(strip(content_type.substr(0, content_type.find(';'))));
  if (media == "application/json") return true;
  return media.rfind("application/", 0) == 0 && media.size() > 5 && media.ends_with("+json");
}

// {"a","b","c"} gives "'a', 'b' or 'c'", one value gives "'a'", and an empty list gives "".
std::string quoted_choices(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += "'" + values[i] + "'";
  }
  return out;
}

}  // namespace

// Checks one field value; keeps the nested records it builds.
struct FieldChecker {
  // value is what the Record stores for the field. record is the nested Record of an object field
  // that has a schema. records collects those nested Records from the items of an array field.
  struct Checked {
    json value;
    std::optional<Record> record;
    std::vector<Record> records;
  };

  static std::optional<Record> check_record(const RecordSchema& schema, const json& input, const json& loc,
                                            bool top_level, std::vector<ValidationIssue>& issues);
  static std::optional<Record> check_parameters(const RecordSchema& schema,
                                                const std::map<std::string, std::string, std::less<>>& values,
                                                std::string_view source, std::vector<ValidationIssue>& issues);

  // A null is accepted before any type check only when the rule is nullable. Otherwise the type's
  // checker rejects it with its own type issue, such as string_type. Any fields keep every input,
  // null included, unchanged. A nullopt result always means an issue was added. record_trims is
  // the schema's strip_whitespace option.
  static std::optional<Checked> check(const FieldRule& rule, const json& input, const json& loc,
                                      bool record_trims, std::vector<ValidationIssue>& issues) {
    if (input.is_null() && rule.nullable_) return Checked{nullptr, std::nullopt, {}};
    switch (rule.type_) {
      case FieldType::String: return check_string(rule, input, loc, record_trims, issues);
      case FieldType::Int: return check_int(rule, input, loc, issues);
      case FieldType::Bool: return check_bool(input, loc, issues);
      case FieldType::Decimal: return check_decimal(rule, input, loc, issues);
      case FieldType::Date: return check_date(input, loc, issues);
      case FieldType::DateTime: return check_datetime(input, loc, issues);
      case FieldType::Object: return check_object(rule, input, loc, issues);
      case FieldType::Array: return check_array(rule, input, loc, record_trims, issues);
      case FieldType::Enum: return check_enum(rule, input, loc, record_trims, issues);
      case FieldType::Any: return Checked{input, std::nullopt, {}};
    }
    // Reached only for a FieldType value outside the cases listed above.
    return std::nullopt;
  }

  static std::optional<Checked> check_string(const FieldRule& rule, const json& input, const json& loc,
                                             bool record_trims, std::vector<ValidationIssue>& issues) {
    // Strings are not converted from other types, so 5 or true fails here.
    if (!input.is_string()) {
      add_issue(issues, "string_type", loc, "Input should be a valid string", input);
      return std::nullopt;
    }
    std::string text = input.get<std::string>();
    // The trimmed text is the one measured, matched and stored, while the issue reports the
    // original input. Checks run in the order minimum length, maximum length, then pattern, and
    // only the first failure is reported.
    if (rule.trim_ || record_trims) text = strip(text);
    std::size_t length = core::utf8_length(text);
    if (rule.min_length_ && length < *rule.min_length_) {
      add_issue(issues, "string_too_short", loc, "String should have at least " + plural(*rule.min_length_, "character"),
                input, {{"min_length", *rule.min_length_}});
      return std::nullopt;
    }
    if (rule.max_length_ && length > *rule.max_length_) {
      add_issue(issues, "string_too_long", loc, "String should have at most " + plural(*rule.max_length_, "character"),
                input, {{"max_length", *rule.max_length_}});
      return std::nullopt;
    }
    // regex_match must match the whole text, so a pattern of [0-9]+ rejects "12a".
    if (rule.pattern_ && !std::regex_match(text, rule.pattern_->regex)) {
      add_issue(issues, "string_pattern_mismatch", loc, "String should match pattern '" + *rule.pattern_text_ + "'",
                input, {{"pattern", *rule.pattern_text_}});
      return std::nullopt;
    }
    return Checked{json(std::move(text)), std::nullopt, {}};
  }

  // Bounds shared by integers and decimals; adds the first failing one.
  static bool check_bounds(const FieldRule& rule, const core::Decimal& value, const json& input, const json& loc,
                           std::vector<ValidationIssue>& issues) {
    struct Bound {
      const std::optional<core::Decimal>& limit;
      const char* type;
      const char* words;
      const char* key;
      bool (*ok)(const core::Decimal&, const core::Decimal&);
    };
    // Bounds are tried in the order gt, ge, lt, le. The ctx carries the limit as a JSON number,
    // and the message carries its text.
    const Bound bounds[] = {
        {rule.gt_, "greater_than", "greater than", "gt", [](const core::Decimal& v, const core::Decimal& b) { return v > b; }},
        {rule.ge_, "greater_than_equal", "greater than or equal to", "ge",
         [](const core::Decimal& v, const core::Decimal& b) { return v >= b; }},
        {rule.lt_, "less_than", "less than", "lt", [](const core::Decimal& v, const core::Decimal& b) { return v < b; }},
        {rule.le_, "less_than_equal", "less than or equal to", "le",
         [](const core::Decimal& v, const core::Decimal& b) { return v <= b; }},
    };
    for (const auto& bound : bounds) {
      if (bound.limit && !bound.ok(value, *bound.limit)) {
        add_issue(issues, bound.type, loc, std::string("Input should be ") + bound.words + " " + bound.limit->to_string(),
                  input, {{bound.key, core::json_number(*bound.limit)}});
        return false;
      }
    }
    return true;
  }

  static std::optional<Checked> check_int(const FieldRule& rule, const json& input, const json& loc,
                                          std::vector<ValidationIssue>& issues) {
    std::int64_t value = 0;
    auto too_big = [&] {
      add_issue(issues, "int_parsing_size", loc, "Unable to parse input string as an integer, exceeded maximum size",
                input);
      return std::nullopt;
    };
    // nlohmann reports unsigned numbers as integers too, so they are excluded here and
    // range-checked in the next branch.
    if (input.is_number_integer() && !input.is_number_unsigned()) {
      value = input.get<std::int64_t>();
    } else if (input.is_number_unsigned()) {
      auto u = input.get<std::uint64_t>();
      // Unsigned values above the int64 maximum cannot be stored and are reported as too big.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return too_big();
      value = static_cast<std::int64_t>(u);
    } else if (input.is_boolean()) {
      // true becomes 1 and false becomes 0.
      value = input.get<bool>() ? 1 : 0;
    } else if (input.is_binary() || input.is_number_float()) {
      auto number = core::decimal_from_json(input);
      if (number && !number->is_integer()) {
        add_issue(issues, "int_from_float", loc, "Input should be a valid integer, got a number with a fractional part",
                  input);
        return std::nullopt;
      }
      if (!number || read_int_text(number->round_to_scale(0, core::Rounding::Down).to_string(), value) != IntText::Ok) {
        return too_big();
      }
    } else if (input.is_string()) {
      // Text is trimmed first, so " 42 " gives 42 and "4.00" gives 4, while "4.5" and "abc" give
      // int_parsing.
      switch (read_int_text(strip(input.get<std::string>()), value)) {
        case IntText::Ok: break;
        case IntText::TooBig: return too_big();
        case IntText::NotInteger:
          add_issue(issues, "int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer",
                    input);
          return std::nullopt;
      }
    } else {
      // null, arrays and objects end here.
      add_issue(issues, "int_type", loc, "Input should be a valid integer", input);
      return std::nullopt;
    }
    // The bound is compared as a Decimal, so integer and decimal fields share check_bounds.
    if (!check_bounds(rule, core::Decimal::from_int(value), input, loc, issues)) return std::nullopt;
    return Checked{json(value), std::nullopt, {}};
  }

  static std::optional<Checked> check_bool(const json& input, const json& loc, std::vector<ValidationIssue>& issues) {
    auto parsing = [&] {
      add_issue(issues, "bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", input);
      return std::nullopt;
    };
    if (input.is_boolean()) return Checked{input, std::nullopt, {}};
    // Only 0 and 1 convert, and 2 gives bool_parsing.
    if (input.is_number_integer()) {
      if (input == 0) return Checked{json(false), std::nullopt, {}};
      if (input == 1) return Checked{json(true), std::nullopt, {}};
      return parsing();
    }
    if (input.is_string()) {
      // The match ignores case but not spaces: "YES" and "Off" convert, while " yes" fails.
      std::string text = core::ascii_lower(input.get<std::string>());
      static constexpr std::array<std::string_view, 6> kTrue{"1", "on", "t", "true", "y", "yes"};
      static constexpr std::array<std::string_view, 6> kFalse{"0", "off", "f", "false", "n", "no"};
      if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return Checked{json(true), std::nullopt, {}};
      if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return Checked{json(false), std::nullopt, {}};
      return parsing();
    }
    // Floats, even 1.0, fail as unparsable rather than as the wrong type.
    if (input.is_binary() || input.is_number_float()) return parsing();
    add_issue(issues, "bool_type", loc, "Input should be a valid boolean", input);
    return std::nullopt;
  }

  static std::optional<Checked> check_decimal(const FieldRule& rule, const json& input, const json& loc,
                                              std::vector<ValidationIssue>& issues) {
    std::optional<core::Decimal> value;
    if (input.is_number() || input.is_binary()) {
      value = core::decimal_from_json(input);
    } else if (input.is_string()) {
      // Strings are trimmed and then parsed, and a failed parse leads to the decimal_parsing issue
      // below.
      value = core::Decimal::parse(strip(input.get<std::string>()));
    } else {
      add_issue(issues, "decimal_type", loc, "Decimal input should be an integer, float, string or Decimal object",
                input);
      return std::nullopt;
    }
    if (!value) {
      add_issue(issues, "decimal_parsing", loc, "Input should be a valid decimal", input);
      return std::nullopt;
    }
    // With max_digits 6 and decimal_places 2: "0.123" has 3 decimals and gives decimal_max_places.
    // "12345.6" passes the total of 6 and the 1 decimal, but its 5 whole digits exceed 6 - 2 = 4
    // and give decimal_whole_digits.
    auto [digits, decimals] = digit_counts(*value);
    if (rule.max_digits_ && digits > *rule.max_digits_) {
      add_issue(issues, "decimal_max_digits", loc,
                "Decimal input should have no more than " + plural(static_cast<std::size_t>(*rule.max_digits_), "digit") +
                    " in total",
                input, {{"max_digits", *rule.max_digits_}});
      return std::nullopt;
    }
    if (rule.decimal_places_) {
      if (decimals > *rule.decimal_places_) {
        add_issue(issues, "decimal_max_places", loc,
                  "Decimal input should have no more than " +
                      plural(static_cast<std::size_t>(*rule.decimal_places_), "decimal place"),
                  input, {{"decimal_places", *rule.decimal_places_}});
        return std::nullopt;
      }
      if (rule.max_digits_) {
        // whole_limit is negative when decimal_places exceeds max_digits. The message clamps it to
        // 0, while ctx keeps the raw value.
        int whole_limit = *rule.max_digits_ - *rule.decimal_places_;
        if (digits - decimals > whole_limit) {
          add_issue(issues, "decimal_whole_digits", loc,
                    "Decimal input should have no more than " +
                        plural(static_cast<std::size_t>(std::max(whole_limit, 0)), "digit") + " before the decimal point",
                    input, {{"whole_digits", whole_limit}});
          return std::nullopt;
        }
      }
    }
    if (!check_bounds(rule, *value, input, loc, issues)) return std::nullopt;
    return Checked{core::json_number(*value), std::nullopt, {}};
  }

  static std::optional<Checked> check_date(const json& input, const json& loc, std::vector<ValidationIssue>& issues) {
    if (!input.is_string()) {
      add_issue(issues, "date_type", loc, "Input should be a valid date", input);
      return std::nullopt;
    }
    std::string text = input.get<std::string>();
    // date_text_problem gives a reason or nothing. Any character after the tenth is rejected with
    // its own reason even when the first ten are accepted. The stored value is the input text as
    // given.
    std::optional<std::string> reason = date_text_problem(text);
    if (!reason && text.size() > 10) reason = "unexpected extra characters at the end of the input";
    if (reason) {
      add_issue(issues, "date_from_datetime_parsing", loc, "Input should be a valid date or datetime, " + *reason, input,
                {{"error", *reason}});
      return std::nullopt;
    }
    return Checked{json(text), std::nullopt, {}};
  }

  static std::optional<Checked> check_datetime(const json& input, const json& loc,
                                               std::vector<ValidationIssue>& issues) {
    if (!input.is_string()) {
      add_issue(issues, "datetime_type", loc, "Input should be a valid datetime", input);
      return std::nullopt;
    }
    // An empty text in the result marks failure, with the reason filled in. On success the stored
    // value is parsed.text rather than the input.
    DateTimeText parsed = read_datetime_text(input.get<std::string>());
    if (parsed.text.empty()) {
      add_issue(issues, "datetime_from_date_parsing", loc, "Input should be a valid datetime or date, " + parsed.reason,
                input, {{"error", parsed.reason}});
      return std::nullopt;
    }
    return Checked{json(parsed.text), std::nullopt, {}};
  }

  static std::optional<Checked> check_object(const FieldRule& rule, const json& input, const json& loc,
                                             std::vector<ValidationIssue>& issues) {
    // A nested schema is checked with top_level false, so a non-object gets model_type with the
    // class name. The nested Record is kept for Record::record.
    if (rule.record_) {
      auto record = check_record(*rule.record_, input, loc, false, issues);
      if (!record) return std::nullopt;
      json values = record->values();
      return Checked{std::move(values), std::move(record), {}};
    }
    // Without a schema, any object is kept unchanged and any other value is rejected.
    if (!input.is_object()) {
      add_issue(issues, "dict_type", loc, "Input should be a valid dictionary", input);
      return std::nullopt;
    }
    return Checked{input, std::nullopt, {}};
  }

  static std::optional<Checked> check_array(const FieldRule& rule, const json& input, const json& loc,
                                            bool record_trims, std::vector<ValidationIssue>& issues) {
    if (!input.is_array()) {
      add_issue(issues, "list_type", loc, "Input should be a valid list", input);
      return std::nullopt;
    }
    // Every item is checked, so each bad item reports its own issue with its index in the
    // location. The list fails if any item added an issue, and the length limits are checked only
    // after all items pass.
    std::size_t before = issues.size();
    Checked out{json::array(), std::nullopt, {}};
    for (std::size_t i = 0; i < input.size(); ++i) {
      auto item = check(*rule.item_, input[i], loc_with(loc, i), record_trims, issues);
      if (!item) continue;
      out.value.push_back(std::move(item->value));
      // records gets one entry per item that produced a nested Record, so it is empty for lists of
      // plain values.
      if (item->record) out.records.push_back(std::move(*item->record));
    }
    if (issues.size() > before) return std::nullopt;
    std::size_t n = input.size();
    if (rule.min_length_ && n < *rule.min_length_) {
      add_issue(issues, "too_short", loc,
                "List should have at least " + plural(*rule.min_length_, "item") + " after validation, not " +
                    std::to_string(n),
                input, {{"field_type", "List"}, {"min_length", *rule.min_length_}, {"actual_length", n}});
      return std::nullopt;
    }
    if (rule.max_length_ && n > *rule.max_length_) {
      add_issue(issues, "too_long", loc,
                "List should have at most " + plural(*rule.max_length_, "item") + " after validation, not " +
                    std::to_string(n),
                input, {{"field_type", "List"}, {"max_length", *rule.max_length_}, {"actual_length", n}});
      return std::nullopt;
    }
    return out;
  }

  static std::optional<Checked> check_enum(const FieldRule& rule, const json& input, const json& loc,
                                           bool record_trims, std::vector<ValidationIssue>& issues) {
    // Matching is exact and case-sensitive after optional trimming. Any non-string input ends in
    // the enum issue.
    if (input.is_string()) {
      std::string text = input.get<std::string>();
      if (rule.trim_ || record_trims) text = strip(text);
      if (std::find(rule.enum_values_.begin(), rule.enum_values_.end(), text) != rule.enum_values_.end()) {
        return Checked{json(std::move(text)), std::nullopt, {}};
      }
    }
    std::string expected = quoted_choices(rule.enum_values_);
    add_issue(issues, "enum", loc, "Input should be " + expected, input, {{"expected", expected}});
    return std::nullopt;
  }
};

FieldRule::FieldRule(std::string name, FieldType type) : name_(std::move(name)), type_(type) {}

// The default is not validated: check_record and check_parameters copy it into the Record as given
// whenever the field is absent.
FieldRule& FieldRule::optional(nlohmann::json default_value) {
  required_ = false;
  default_ = std::move(default_value);
  return *this;
}

FieldRule& FieldRule::nullable() {
  nullable_ = true;
  return *this;
}

FieldRule& FieldRule::trim() {
  trim_ = true;
  return *this;
}

FieldRule& FieldRule::min_length(std::size_t length) {
  min_length_ = length;
  return *this;
}

FieldRule& FieldRule::max_length(std::size_t length) {
  max_length_ = length;
  return *this;
}

FieldRule& FieldRule::pattern(std::string regex) {
  // std::regex throws regex_error for an invalid pattern here, at the time the rule is built, not
  // while checking a request.
  pattern_ = std::make_shared<const Pattern>(Pattern{std::regex(regex, std::regex::ECMAScript)});
  pattern_text_ = std::move(regex);
  return *this;
}

FieldRule& FieldRule::ge(std::string_view bound) {
  // Bounds are given as text, for example ge("0"), and parsed into a Decimal.
  ge_ = core::Decimal::from_string(bound);
  return *this;
}

FieldRule& FieldRule::gt(std::string_view bound) {
  gt_ = core::Decimal::from_string(bound);
  return *this;
}

FieldRule& FieldRule::le(std::string_view bound) {
  le_ = core::Decimal::from_string(bound);
  return *this;
}

FieldRule& FieldRule::lt(std::string_view bound) {
  lt_ = core::Decimal::from_string(bound);
  return *this;
}

FieldRule& FieldRule::max_digits(int digits) {
  max_digits_ = digits;
  return *this;
}

FieldRule& FieldRule::decimal_places(int places) {
  decimal_places_ = places;
  return *this;
}

// Makes an object field check its value as a nested record of this schema.
FieldRule& FieldRule::record(std::shared_ptr<const RecordSchema> schema) {
  record_ = std::move(schema);
  return *this;
}

FieldRule string_field(std::string name) { return FieldRule(std::move(name), FieldType::String); }
FieldRule int_field(std::string name) { return FieldRule(std::move(name), FieldType::Int); }
FieldRule bool_field(std::string name) { return FieldRule(std::move(name), FieldType::Bool); }
FieldRule decimal_field(std::string name) { return FieldRule(std::move(name), FieldType::Decimal); }
FieldRule date_field(std::string name) { return FieldRule(std::move(name), FieldType::Date); }
FieldRule datetime_field(std::string name) { return FieldRule(std::move(name), FieldType::DateTime); }
FieldRule object_field(std::string name) { return FieldRule(std::move(name), FieldType::Object); }
FieldRule any_field(std::string name) { return FieldRule(std::move(name), FieldType::Any); }

FieldRule array_field(std::string name, FieldRule item) {
  FieldRule rule(std::move(name), FieldType::Array);
  // The item rule is applied to each element, with the element's index added to the location.
  rule.item_ = std::make_shared<const FieldRule>(std::move(item));
  return rule;
}

FieldRule enum_field(std::string name, std::vector<std::string> values) {
  FieldRule rule(std::move(name), FieldType::Enum);
  // Values are compared exactly, and quoted_choices lists them in this order in the message.
  rule.enum_values_ = std::move(values);
  return rule;
}

RecordSchema::RecordSchema(std::string name, std::vector<FieldRule> fields, RecordOptions options)
    : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

const nlohmann::json& Record::declared(std::string_view name) const {
  // In any Record that a check returned, every schema field has an entry (its checked value or its
  // default). So this throws only for names the schema does not declare.
  auto it = values_.find(name);
  if (it == values_.end()) throw std::logic_error("record has no field " + std::string(name));
  return *it;
}

bool Record::has(std::string_view name) const {
  declared(name);
  // Separates sent values from defaults: a data_consent of false may be either, and only a sent
  // one counts here.
  return std::find(sent_.begin(), sent_.end(), name) != sent_.end();
}

bool Record::is_null(std::string_view name) const { return declared(name).is_null(); }

const nlohmann::json& Record::value(std::string_view name) const { return declared(name); }

std::optional<std::string> Record::optional_string(std::string_view name) const {
  const auto& v = declared(name);
  if (v.is_null()) return std::nullopt;
  // A null gives no value, while a value that is not text throws.
  if (!v.is_string()) throw std::logic_error("field " + std::string(name) + " is not text");
  return v.get<std::string>();
}

std::string Record::string(std::string_view name) const {
  auto v = optional_string(name);
  if (!v) throw std::logic_error("field " + std::string(name) + " is null");
  return *v;
}

std::optional<std::int64_t> Record::optional_integer(std::string_view name) const {
  const auto& v = declared(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number_integer()) throw std::logic_error("field " + std::string(name) + " is not an integer");
  return v.get<std::int64_t>();
}

std::int64_t Record::integer(std::string_view name) const {
  auto v = optional_integer(name);
  if (!v) throw std::logic_error("field " + std::string(name) + " is null");
  return *v;
}

std::optional<bool> Record::optional_boolean(std::string_view name) const {
  const auto& v = declared(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) throw std::logic_error("field " + std::string(name) + " is not a boolean");
  return v.get<bool>();
}

bool Record::boolean(std::string_view name) const {
  auto v = optional_boolean(name);
  if (!v) throw std::logic_error("field " + std::string(name) + " is null");
  return *v;
}

std::optional<core::Decimal> Record::optional_decimal(std::string_view name) const {
  const auto& v = declared(name);
  if (v.is_null()) return std::nullopt;
  // A default may be given as text.
  std::optional<core::Decimal> d =
      v.is_string() ? core::Decimal::parse(v.get<std::string>()) : core::decimal_from_json(v);
  if (!d) throw std::logic_error("field " + std::string(name) + " is not a decimal");
  return d;
}

core::Decimal Record::decimal(std::string_view name) const {
  auto v = optional_decimal(name);
  if (!v) throw std::logic_error("field " + std::string(name) + " is null");
  return *v;
}

const Record& Record::record(std::string_view name) const {
  declared(name);
  // Present only for sent, non-null object fields that have a record schema. A defaulted or null
  // field throws here.
  auto it = children_.find(name);
  if (it == children_.end()) throw std::logic_error("field " + std::string(name) + " holds no record");
  return it->second;
}

const std::vector<Record>& Record::records(std::string_view name) const {
  declared(name);
  // Each sent array field that passed has an entry, possibly empty, while an absent array field
  // throws.
  auto it = child_lists_.find(name);
  if (it == child_lists_.end()) throw std::logic_error("field " + std::string(name) + " holds no records");
  return it->second;
}

nlohmann::json ValidationIssue::to_json() const {
  json out{{"type", type}, {"loc", loc}, {"msg", msg}, {"input", input}};
  // ctx is left out when null, so issues without context have only type, loc, msg and input.
  if (!ctx.is_null()) out["ctx"] = ctx;
  return out;
}

ValidationError::ValidationError(std::vector<ValidationIssue> issues)
    : std::runtime_error("request validation failed"), issues_(std::move(issues)) {}

nlohmann::json ValidationError::to_json() const {
  // The result has the shape {"detail": [issue, ...]} in the order the issues were added.
  json detail = json::array();
  for (const auto& issue : issues_) detail.push_back(issue.to_json());
  return json{{"detail", std::move(detail)}};
}

std::optional<Record> check_record(const RecordSchema& schema, const nlohmann::json& input, const nlohmann::json& loc,
                                   bool top_level, std::vector<ValidationIssue>& issues) {
  return FieldChecker::check_record(schema, input, loc, top_level, issues);
}

std::optional<Record> FieldChecker::check_record(const RecordSchema& schema, const nlohmann::json& input,
                                                 const nlohmann::json& loc, bool top_level,
                                                 std::vector<ValidationIssue>& issues) {
  if (!input.is_object()) {
    // The body's root gets model_attributes_type, while nested records get model_type with the
    // schema's name in the ctx.
    if (top_level) {
      add_issue(issues, "model_attributes_type", loc,
                "Input should be a valid dictionary or object to extract fields from", input);
    } else {
      add_issue(issues, "model_type", loc, "Input should be a valid dictionary or instance of " + schema.name(), input,
                {{"class_name", schema.name()}});
    }
    return std::nullopt;
  }
  std::size_t before = issues.size();
  Record record;
  for (const auto& field : schema.fields()) {
    // Fields are visited in schema order, so issues come out in that order. A missing issue
    // reports the whole object as its input.
    auto it = input.find(field.name());
    if (it == input.end()) {
      if (field.required()) {
        add_issue(issues, "missing", loc_with(loc, field.name()), "Field required", input);
      } else {
        record.values_[field.name()] = field.default_value();
      }
      continue;
    }
    // A field counts as sent even when its value then fails, although in that case no record is
    // returned.
    record.sent_.push_back(field.name());
    auto checked = check(field, *it, loc_with(loc, field.name()), schema.options().strip_whitespace, issues);
    if (!checked) continue;
    record.values_[field.name()] = std::move(checked->value);
    if (checked->record) record.children_.emplace(field.name(), std::move(*checked->record));
    // Array fields always get a child list, so Record::records works for any sent array field.
    if (field.type() == FieldType::Array) record.child_lists_.emplace(field.name(), std::move(checked->records));
  }
  if (schema.options().forbid_extra) {
    // Unknown keys are reported after the field issues, in the JSON object's key order.
    for (auto it = input.begin(); it != input.end(); ++it) {
      bool known = std::any_of(schema.fields().begin(), schema.fields().end(),
                               [&](const FieldRule& f) { return f.name() == it.key(); });
      if (!known) add_issue(issues, "extra_forbidden", loc_with(loc, it.key()), "Extra inputs are not permitted", it.value());
    }
  }
  // Only issues added by this call count, so the caller may pass a vector that already holds
  // others.
  if (issues.size() > before) return std::nullopt;
  return record;
}

std::optional<Record> check_body(const RecordSchema& schema, std::string_view body, std::string_view content_type,
                                 bool required, std::vector<ValidationIssue>& issues) {
  const json loc = json::array({"body"});
  json input;
  // An empty body leaves input null. It is then reported missing if required, or skipped with no
  // issue and no record.
  if (!body.empty()) {
    // With a non-JSON content type, the body becomes a JSON string, which check_record then
    // rejects as not being an object. A body with no content type is parsed as JSON.
    if (!content_type.empty() && !is_json_media_type(content_type)) {
      input = json(std::string(body));
    } else {
      try {
        input = core::parse_json_exact(body);
      } catch (const core::JsonSyntaxError& error) {
        // The location is ["body", position of the syntax error], and the input is an empty
        // object.
        add_issue(issues, "json_invalid", json::array({"body", error.position()}), "JSON decode error", json::object(),
                  {{"error", error.what()}});
        return std::nullopt;
      }
    }
  }
  // A body of the JSON text null is also treated as missing.
  if (input.is_null()) {
    if (required) add_issue(issues, "missing", loc, "Field required", nullptr);
    return std::nullopt;
  }
  return check_record(schema, input, loc, true, issues);
}

std::optional<Record> check_parameters(const RecordSchema& schema,
                                       const std::map<std::string, std::string, std::less<>>& values,
                                       std::string_view source, std::vector<ValidationIssue>& issues) {
  return FieldChecker::check_parameters(schema, values, source, issues);
}

std::optional<Record> FieldChecker::check_parameters(const RecordSchema& schema,
                                                     const std::map<std::string, std::string, std::less<>>& values,
                                                     std::string_view source, std::vector<ValidationIssue>& issues) {
  std::size_t before = issues.size();
  Record record;
  for (const auto& field : schema.fields()) {
    // The location is [source, field], for example ["query", "key"].
    json loc = json::array({source, field.name()});
    auto it = values.find(field.name());
    if (it == values.end()) {
      if (field.required()) {
        add_issue(issues, "missing", loc, "Field required", nullptr);
      } else {
        record.values_[field.name()] = field.default_value();
      }
      continue;
    }
    record.sent_.push_back(field.name());
    // Every value reaches the checkers as text, so the loose conversions apply: "5" becomes 5 and
    // "true" becomes true. Object and array fields always fail, and no nested Records are kept.
    auto checked = check(field, json(it->second), loc, schema.options().strip_whitespace, issues);
    if (checked) record.values_[field.name()] = std::move(checked->value);
  }
  if (issues.size() > before) return std::nullopt;
  return record;
}

}  // namespace tikro::schemas
