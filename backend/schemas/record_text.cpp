/*
 * Writes JSON objects field by field into a string the caller owns. begin opens an object and
 * resets the comma state. Each typed writer calls key, which puts a comma before every field but
 * the first and then the quoted key, and appends the value. end closes the object. Texts that need
 * no escaping are copied as they are, invalid UTF-8 goes through the shared JSON dumper with
 * replacement, and anything else has its quotes, backslashes and control bytes escaped in place.
 */
#include "backend/schemas/record_text.hpp"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "backend/core/decimal_json.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::schemas {
namespace {

// Printable ASCII without a quote or a backslash: nothing to escape or check.
bool plain_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void RecordText::text(std::string_view key, std::string_view value) {
  this->key(key);
  if (plain_ascii(value)) {  // the usual case: copied as it is
    out_ += '"';
    out_ += value;
    out_ += '"';
    return;
  }
  // Invalid UTF-8 goes to the shared dumper, which replaces the bad bytes. The result already
  // includes its quotes.
  if (!core::is_valid_utf8(value)) {
    out_ += core::dump_json(nlohmann::json(std::string(value)), core::JsonUtf8Handling::replace);
    return;
  }
  out_ += '"';
  // Characters that need no escape are appended as whole runs. Each escape first flushes the run
  // before it.
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Bytes of 0x80 and above pass unchanged, so valid multibyte UTF-8 stays as it is.
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    out_.append(value, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
        out_ += escaped;
      }
    }
  }
  out_.append(value, plain, value.size() - plain);
  out_ += '"';
}

void RecordText::text(std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    text(key, std::string_view(*value));
  } else {
    null(key);
  }
}

void RecordText::integer(std::string_view key, std::int64_t value) {
  this->key(key);
  // 24 characters hold any int64; the longest, the minimum, needs 20 including the sign.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
}

void RecordText::integer(std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) {
    integer(key, *value);
  } else {
    null(key);
  }
}

void RecordText::number(std::string_view key, const core::Decimal& value) {
  this->key(key);
  out_ += value.to_string();
}

void RecordText::boolean(std::string_view key, bool value) {
  this->key(key);
  out_ += value ? "true" : "false";
}

void RecordText::null(std::string_view key) {
  this->key(key);
  out_ += "null";
}

std::string& RecordText::value(std::string_view key) {
  this->key(key);
  return out_;
}

void RecordText::key(std::string_view key) {
  // Keys are written without escaping.
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '"';
  out_ += key;
  out_ += "\":";
}

}  // namespace tikro::schemas
