#pragma once
// A compact JSON writer for answers of fixed shape, written straight into a
// string without building a JSON value first (large lists). Keys are our own
// constants; texts are escaped as the JSON writer of the answers does (UTF-8
// kept as it is, invalid UTF-8 replaced).
//
//   RecordText record(out);
//   record.begin();
//   record.integer("id", 7);
//   record.number("total", total);          // a JSON number, exact digits
//   record.value("lines") += "[]";          // any JSON text as the value
//   record.end();
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/decimal.hpp"

namespace tikro::schemas {

class RecordText {
 public:
  explicit RecordText(std::string& out) : out_(out) {}

  void begin() {
    out_ += '{';
    first_ = true;
  }
  void end() { out_ += '}'; }

  void text(std::string_view key, std::string_view value);
  void text(std::string_view key, const std::optional<std::string>& value);
  void integer(std::string_view key, std::int64_t value);
  void integer(std::string_view key, const std::optional<std::int64_t>& value);
  // The decimal as a JSON number with its own digits ("12.50").
  void number(std::string_view key, const core::Decimal& value);
  void boolean(std::string_view key, bool value);
  void null(std::string_view key);
  // Writes the key; the caller appends exactly one JSON value to the text returned.
  std::string& value(std::string_view key);

 private:
  void key(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

}  // namespace tikro::schemas
