/*
 * Parses outside JSON text into an nlohmann tree through a SAX handler rather than the library's
 * own tree builder, so numbers with a fraction or exponent keep their exact decimal text and
 * nesting is capped at kMaxJsonDepth. ExactSax keeps a stack of pointers to the open containers
 * and places each new value into the innermost one. parse_json_exact runs the parse and, on
 * failure, turns the handler's recorded byte offset into a code-point position and a shortened
 * message for JsonSyntaxError.
 */
#include "backend/core/json_reader.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/decimal.hpp"
#include "backend/core/decimal_json.hpp"

namespace tikro::core {
namespace {

using nlohmann::json;

// Builds the tree without a recursive walk; numbers with a fraction or an
// exponent are stored from their own text.
class ExactSax {
 public:
  explicit ExactSax(json& root) : root_(root) {}

  bool null() { return put(json(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(json(value)) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(json(value)) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)) != nullptr; }
  // When Decimal::parse gives nothing, as for a number beyond the Decimal's limits, the double
  // nlohmann already computed is kept.
  bool number_float(json::number_float_t lossy, const json::string_t& text) {
    auto exact = Decimal::parse(text);
    return put(exact ? json_number(*exact) : json(lossy)) != nullptr;
  }
  bool string(json::string_t& value) { return put(json(std::move(value))) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) { return open(json::object()); }
  // The key is held until its value arrives; put then writes parent[key_], so a repeated key
  // overwrites the earlier member and the last value wins.
  bool key(json::string_t& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // Returning false stops the parse; the recorded position is a byte count, which parse_json_exact
  // converts to code points.
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const json::exception& error) {
    error_position_ = position;
    error_message_ = error.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error_message() const { return error_message_; }

 private:
  // Pointers on the stack stay valid: a container is only appended to while
  // it is the innermost open one, so no open ancestor ever moves.
  json* put(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  // With 256 containers already open, the next start fails, and too_deep_ lets the caller report
  // depth instead of syntax, so 256 levels pass and the 257th is refused.
  bool open(json&& container) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  std::string key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_message_;
};

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é1" is 3 bytes but 2 code
// points.
std::size_t code_points_in(std::string_view bytes) {
  std::size_t count = 0;
  for (unsigned char c : bytes) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
// error while parsing value - ..." -> "syntax error while parsing value - ...".
std::string short_parse_message(const std::string& what) {
  auto colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

nlohmann::json parse_json_exact(std::string_view text) {
  json root;
  ExactSax sax(root);
  // strict=true requires the whole text to be exactly one value; the last false means comments are
  // not accepted.
  bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (ok) return root;
  if (sax.too_deep()) {
    throw JsonSyntaxError(0, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // The reported position is taken to include the failing byte, so one is subtracted, then clamped
  // to the text's length before the bytes are counted as code points.
  std::size_t consumed = sax.error_position() == 0 ? 0 : sax.error_position() - 1;
  if (consumed > text.size()) consumed = text.size();
  throw JsonSyntaxError(code_points_in(text.substr(0, consumed)), short_parse_message(sax.error_message()));
}

}  // namespace tikro::core
