#pragma once
// Decimals as JSON numbers without a double in between.
//
// nlohmann::json keeps non-integral numbers as doubles, which would round
// money. So a Decimal that must appear as a JSON number is put into a json
// value as a marked binary value (json_number), and dump_json writes it as
// the number's exact digits ("12.50"). JSON text never parses into binary
// values, so the mark cannot collide with anything a client sent.
//
// Answers that hold such values must be written with dump_json: nlohmann's own
// dump() would print the mark as an object. Records declared as responses
// send decimals as strings at their column's scale (Decimal::to_fixed), which
// needs none of this.
//
// A reader that keeps a JSON number's own text (a SAX handler's number_float
// receives it) can store it as json_number(Decimal::parse(text)), and
// decimal_from_json reads it back exactly.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/core/decimal.hpp"

namespace tikro::core {

// The binary subtype that marks a decimal number inside a json value.
inline constexpr std::uint64_t kJsonDecimalSubtype = 0xDEC;

nlohmann::json json_number(const Decimal& value);
nlohmann::ordered_json ordered_json_number(const Decimal& value);

// A marked decimal, an integer, or a floating number (through its shortest
// round-trip text). Anything else, including strings, gives nullopt.
std::optional<Decimal> decimal_from_json(const nlohmann::json& value);
std::optional<Decimal> decimal_from_json(const nlohmann::ordered_json& value);

// Compact JSON text (no blanks, UTF-8 as is) with marked decimals written as
// numbers. Invalid UTF-8 in a string throws nlohmann's type_error, as dump()
// does, unless `invalid_utf8` is error_handler_t::replace (U+FFFD is written;
// HTTP answers use it, since they may echo bytes a client sent).
using JsonUtf8Handling = nlohmann::json::error_handler_t;
std::string dump_json(const nlohmann::json& value, JsonUtf8Handling invalid_utf8 = JsonUtf8Handling::strict);
std::string dump_json(const nlohmann::ordered_json& value, JsonUtf8Handling invalid_utf8 = JsonUtf8Handling::strict);

}  // namespace tikro::core
