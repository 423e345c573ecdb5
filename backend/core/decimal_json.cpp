#include "backend/core/decimal_json.hpp"

namespace tikro::core {
namespace {

template <typename Json>
Json make_number(const Decimal& value) {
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
  if (is_marked_decimal(value)) {
    const auto& bytes = value.get_binary();
    return Decimal::parse(std::string(bytes.begin(), bytes.end()));
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return Decimal::from_int(value.template get<std::int64_t>());
  }
  if (value.is_number_unsigned()) return Decimal::parse(std::to_string(value.template get<std::uint64_t>()));
  if (value.is_number_float()) return Decimal::from_double(value.template get<double>());
  return std::nullopt;
}

template <typename Json>
void write(const Json& value, std::string& out, JsonUtf8Handling invalid_utf8) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      out += Json(it.key()).dump(-1, ' ', false, invalid_utf8);
      out.push_back(':');
      write(it.value(), out, invalid_utf8);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write(element, out, invalid_utf8);
    }
    out.push_back(']');
  } else if (is_marked_decimal(value)) {
    const auto& bytes = value.get_binary();
    out.append(bytes.begin(), bytes.end());
  } else {
    out += value.dump(-1, ' ', false, invalid_utf8);
  }
}

template <typename Json>
std::string dump(const Json& value, JsonUtf8Handling invalid_utf8) {
  std::string out;
  write(value, out, invalid_utf8);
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
