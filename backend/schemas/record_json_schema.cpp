// The JSON Schema form of the request records, for the API's description.
// It states the plain form of each value (what the screens send); the
// checks themselves are laxer where validation.hpp says so.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"

namespace tikro::schemas {
namespace {

// Parses the bound's decimal text as JSON, so the schema carries the bound as a number rather than
// as a string.
nlohmann::json bound_number(const core::Decimal& bound) { return nlohmann::json::parse(bound.to_string()); }

// Decimal text as the records read it: sign, digits, an optional fraction.
constexpr const char* kDecimalTextPattern = "^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*$";

}  // namespace

nlohmann::json FieldRule::json_schema() const {
  nlohmann::json schema = nlohmann::json::object();
  switch (type_) {
    case FieldType::String:
      schema["type"] = "string";
      if (min_length_) schema["minLength"] = *min_length_;
      if (max_length_) schema["maxLength"] = *max_length_;
      // Wraps the rule's pattern so it must match the whole value, because a JSON Schema pattern
      // matches anywhere in the string. The group keeps alternatives together: "a|b" becomes
      // ^(?:a|b)$, not ^a|b$.
      if (pattern_text_) schema["pattern"] = "^(?:" + *pattern_text_ + ")$";
      break;
    case FieldType::Int:
      schema["type"] = "integer";
      break;
    case FieldType::Bool:
      schema["type"] = "boolean";
      break;
    case FieldType::Decimal:
      // Decimals are accepted both as numbers and as text. In JSON Schema a pattern applies only
      // to string values, so it checks just the text form.
      schema["type"] = nlohmann::json::array({"number", "string"});
      schema["pattern"] = kDecimalTextPattern;
      break;
    case FieldType::Date:
      schema["type"] = "string";
      schema["format"] = "date";
      break;
    case FieldType::DateTime:
      schema["type"] = "string";
      schema["format"] = "date-time";
      break;
    case FieldType::Object:
      if (record_) {
        schema = record_->json_schema();
      } else {
        schema["type"] = "object";
      }
      break;
    case FieldType::Array:
      schema["type"] = "array";
      // An array with no item rule gets an empty schema, which accepts any item.
      schema["items"] = item_ ? item_->json_schema() : nlohmann::json::object();
      // For arrays the length bounds limit the number of items.
      if (min_length_) schema["minItems"] = *min_length_;
      if (max_length_) schema["maxItems"] = *max_length_;
      break;
    case FieldType::Enum:
      schema["type"] = "string";
      schema["enum"] = enum_values_;
      break;
    case FieldType::Any:
      break;
  }
  // Numeric bounds are written only for integers and decimals, even if another type carries them.
  if (type_ == FieldType::Int || type_ == FieldType::Decimal) {
    if (ge_) schema["minimum"] = bound_number(*ge_);
    if (gt_) schema["exclusiveMinimum"] = bound_number(*gt_);
    if (le_) schema["maximum"] = bound_number(*le_);
    if (lt_) schema["exclusiveMaximum"] = bound_number(*lt_);
  }
  // Nullable adds "null" to the types: "string" becomes ["string","null"], and a decimal's pair
  // becomes three types. Any has no "type" and is left as it is. An enum also needs null in its
  // value list, or null would still be refused.
  if (nullable_ && schema.contains("type")) {
    nlohmann::json types = schema["type"].is_array() ? schema["type"] : nlohmann::json::array({schema["type"]});
    types.push_back("null");
    schema["type"] = types;
    if (schema.contains("enum")) schema["enum"].push_back(nullptr);
  }
  // A default is shown only for optional fields, and a null default is left out.
  if (!required_ && !default_.is_null()) schema["default"] = default_;
  return schema;
}

nlohmann::json RecordSchema::json_schema() const {
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  // Fields keep their declared order as properties. The required list is written only when at
  // least one field is required.
  for (const auto& field : fields_) {
    properties[field.name()] = field.json_schema();
    if (field.required()) required.push_back(field.name());
  }
  nlohmann::json schema{{"type", "object"}, {"title", name_}, {"properties", properties}};
  if (!required.empty()) schema["required"] = required;
  if (options_.forbid_extra) schema["additionalProperties"] = false;
  return schema;
}

}  // namespace tikro::schemas
