/*
 * Carries Decimal values through nlohmann json trees as binary values tagged with a subtype and
 * turns them back into text. make_number stores a value's exact text as those bytes; read_decimal
 * accepts such values and the library's own number kinds. Writer produces compact text recursively
 * and copies tagged bytes out as raw number digits, while every other scalar goes through the
 * library's serializer. Both json flavours share these templates through the thin public functions
 * at the end.
 */
#include "backend/core/decimal_json.hpp"

#include <algorithm>

namespace tikro::core {
namespace {

template <typename Json>
Json make_number(const Decimal& value) {
  // The stored bytes are exactly to_string's text, so they are already valid JSON number text.
  const std::string text = value.to_string();
  return Json::binary(typename Json::binary_t::container_type(text.begin(), text.end()),
                      kJsonDecimalSubtype);
}

template <typename Json>
bool is_marked_decimal(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kJsonDecimalSubtype;
}

template <typename Json>
std::optional<Decimal> read_decimal(const Json& value) {
  // The bytes are read back through parse, which accepts to_string's own output.
  if (is_marked_decimal(value)) {
    const auto& bytes = value.get_binary();
    return Decimal::parse(std::string(bytes.begin(), bytes.end()));
  }
  // is_number_integer is also true for unsigned numbers, so those are left to the next branch,
  // which reads values above the int64 range through their text.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return Decimal::from_int(value.template get<std::int64_t>());
  }
  if (value.is_number_unsigned()) return Decimal::parse(std::to_string(value.template get<std::uint64_t>()));
  if (value.is_number_float()) return Decimal::from_double(value.template get<double>());
  return std::nullopt;
}

// Writes a whole text with one serializer of the library for its strings and
// numbers (making one per value cost more than writing the value), straight
// into the output; marked decimals are written as their exact digits.
template <typename Json>
class Writer {
 public:
  // The serializer appends to the same string as out_, so brackets pushed here and values it dumps
  // stay in order.
  Writer(std::string& out, JsonUtf8Handling invalid_utf8)
      : out_(out), values_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', invalid_utf8) {}

  void write(const Json& value) {
    // Members are written in the container's own order: sorted keys for nlohmann::json, insertion
    // order for ordered_json.
    if (value.is_object()) {
      out_.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out_.push_back(',');
        first = false;
        write_key(it.key());
        out_.push_back(':');
        write(it.value());
      }
      out_.push_back('}');
    } else if (value.is_array()) {
      out_.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out_.push_back(',');
        first = false;
        write(element);
      }
      out_.push_back(']');
    } else if (is_marked_decimal(value)) {
      const auto& bytes = value.get_binary();
      out_.append(bytes.begin(), bytes.end());
    } else {
      // Arguments: no pretty printing, no ASCII escaping and indent 0, so the output stays compact
      // and UTF-8 as is.
      values_.dump(value, false, false, 0);
    }
  }

 private:
  // Printable ASCII other than the quote and the backslash is written as it
  // is, as the library writes it; anything else goes through the library.
  void write_key(const std::string& key) {
    // Plain keys need no escaping and are copied directly; the rest is serialized so escapes and
    // invalid UTF-8 follow the chosen handling.
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
      return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (!plain) {
      values_.dump(Json(key), false, false, 0);
      return;
    }
    out_.push_back('"');
    out_ += key;
    out_.push_back('"');
  }

  std::string& out_;
  nlohmann::detail::serializer<Json> values_;
};

template <typename Json>
std::string dump(const Json& value, JsonUtf8Handling invalid_utf8) {
  std::string out;
  Writer<Json>(out, invalid_utf8).write(value);
  return out;
}

}  // namespace

nlohmann::json json_number(const Decimal& value) { return make_number<nlohmann::json>(value); }
nlohmann::ordered_json ordered_json_number(const Decimal& value) {
  return make_number<nlohmann::ordered_json>(value);
}

std::optional<Decimal> decimal_from_json(const nlohmann::json& value) { return read_decimal(value); }
std::optional<Decimal> decimal_from_json(const nlohmann::ordered_json& value) { return read_decimal(value); }

std::string dump_json(const nlohmann::json& value, JsonUtf8Handling invalid_utf8) {
  return dump(value, invalid_utf8);
}
std::string dump_json(const nlohmann::ordered_json& value, JsonUtf8Handling invalid_utf8) {
  return dump(value, invalid_utf8);
}

}  // namespace tikro::core
